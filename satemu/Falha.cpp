/*
 * Finds the failure settings for one function by reading falha.ini afresh on each call, so an edit
 * counts from the next call on. The lines are sorted into two maps, one for [*] and one for the
 * function's own section, and the known keys are then looked up in the own section first. A
 * missing or unreadable file gives a default Falha, which means normal operation.
 */
#include "satemu/Falha.h"

#include <QFile>
#include <QHash>

namespace kpdv::satemu {

QString arquivoFalha(const QString& pastaEstado) {
    return pastaEstado + QStringLiteral("/falha.ini");
}

Falha leFalha(const QString& pastaEstado, const QString& funcao) {
    QFile f(arquivoFalha(pastaEstado));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QHash<QString, QString> geral;
    QHash<QString, QString> propria;
    // Null before the first section and inside other functions' sections, so the keys found there
    // are dropped.
    QHash<QString, QString>* atual = nullptr;
    const QStringList linhas = QString::fromUtf8(f.readAll()).split(u'\n');
    for (QString linha : linhas) {
        linha = linha.trimmed();
        if (linha.isEmpty() || linha.startsWith(u'#') || linha.startsWith(u';')) continue;
        if (linha.startsWith(u'[') && linha.endsWith(u']')) {
            const QString secao = linha.mid(1, linha.size() - 2).trimmed();
            atual = secao == QLatin1String("*")                       ? &geral
                    : secao.compare(funcao, Qt::CaseInsensitive) == 0 ? &propria
                                                                      : nullptr;
            continue;
        }
        const qsizetype igual = linha.indexOf(u'=');
        // Only the first '=' splits the line: "mensagem=a=b" gives the value "a=b". Lines without
        // '=' or without a key are ignored.
        if (atual && igual > 0)
            atual->insert(linha.left(igual).trimmed().toLower(), linha.mid(igual + 1).trimmed());
    }
    auto valor = [&](const char* chave) -> std::optional<QString> {
        const QString k = QLatin1String(chave);
        if (propria.contains(k)) return propria.value(k);
        if (geral.contains(k)) return geral.value(k);
        return std::nullopt;
    };

    Falha falha;
    // Text that is not a number gives 0, and qMax turns a negative delay into 0.
    if (auto v = valor("atraso")) falha.atrasoMs = qMax(0, v->toInt());
    if (auto v = valor("travar"))
        falha.travar = v->compare(QLatin1String("S"), Qt::CaseInsensitive) == 0 || *v == QLatin1String("1");
    if (auto v = valor("codigo")) {
        bool ok = false;
        // Leading zeros vanish, so "06098" becomes 6098; text that is not a number leaves codigo
        // unset.
        const int c = v->toInt(&ok);
        if (ok) falha.codigo = c;
    }
    if (auto v = valor("mensagem")) falha.mensagem = *v;
    if (auto v = valor("resposta")) falha.resposta = *v;
    falha.valores = geral;
    // QHash::insert overwrites equal keys, so the own section has to come second to win.
    falha.valores.insert(propria);
    return falha;
}

} // namespace kpdv::satemu
