#include "platform/scale/P05Ini.h"

#include <QHash>
#include <QList>

namespace kpdv::scale {

namespace {

class Ini {
public:
    explicit Ini(QByteArrayView conteudo) {
        QString secao;
        for (QByteArray linha :
             conteudo.first(qMin(conteudo.size(), kTamanhoMaximoP05Ini)).toByteArray().split('\n')) {
            linha = linha.trimmed();
            if (linha.isEmpty() || linha.startsWith(';') || linha.startsWith('#')) continue;
            if (linha.startsWith('[') && linha.endsWith(']')) {
                secao = QString::fromLatin1(linha.mid(1, linha.size() - 2)).trimmed().toUpper();
                continue;
            }
            const qsizetype igual = linha.indexOf('=');
            if (igual <= 0) continue;
            const QString chave = QString::fromLatin1(linha.left(igual)).trimmed().toUpper();
            m_valores.insert(secao + u'/' + chave, QString::fromUtf8(linha.mid(igual + 1)).trimmed());
        }
    }
    QString valor(const QString& secao, const QString& chave) const {
        return m_valores.value(secao.toUpper() + u'/' + chave.toUpper());
    }
    int inteiro(const QString& secao, const QString& chave, int padrao, int minimo, int maximo) const {
        bool ok = false;
        const int v = valor(secao, chave).toInt(&ok);
        return ok ? qBound(minimo, v, maximo) : padrao;
    }

private:
    QHash<QString, QString> m_valores;
};

} // namespace

ConfiguracaoP05Ini LeP05Ini(QByteArrayView conteudo, int porta) {
    const Ini ini(conteudo);
    ConfiguracaoP05Ini c;
    c.dispositivo = ini.valor(QStringLiteral("PORTAS"), QStringLiteral("COM%1").arg(porta));
    c.tempoResposta = ini.inteiro(QStringLiteral("CFG"), QStringLiteral("TempoResposta"), 1000, 10, 30000);
    c.tempoEstabilizacao =
        ini.inteiro(QStringLiteral("CFG"), QStringLiteral("TempoEstabilizacao"), 5000, 0, 60000);
    return c;
}

} // namespace kpdv::scale
