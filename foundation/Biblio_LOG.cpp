#include "foundation/Biblio_LOG.h"

#include "foundation/Biblio.h"
#include "foundation/ChaveCripto.h"
#include "platform/db/Dataset.h"
#include "platform/db/StoredProc.h"

#include <QLocale>
#include <QTime>

namespace kpdv {

namespace {

constexpr int kParte = 8000;

struct Partes {
    QString p1, p2;
};

// Beyond 24000 characters an image is not recorded.
Partes divide(const QString& imagem) {
    return {imagem.left(kParte), imagem.mid(kParte, 2 * kParte)};
}

QString dataHoraTexto(const QDateTime& dt) {
    return dt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

QString ImagemRegistro(const db::Dataset& dataset, const QString& modo) {
    const bool ov = modo == QLatin1String("OV");
    if (!ov && modo != QLatin1String("VA")) return {};
    QString imagem;
    const auto& campos = dataset.fields();
    for (int i = 0; i < campos.size(); ++i) {
        if (campos[i].calculated) continue;
        const QString atual = dataset.displayText(i);
        if (ov) {
            const QString anterior = dataset.oldDisplayText(i);
            if (atual != anterior)
                imagem += campos[i].name + QStringLiteral(": ") + anterior + QLatin1Char('|');
        } else {
            imagem += campos[i].name + QStringLiteral(": ") + atual + QLatin1Char('|');
        }
    }
    return imagem;
}

void GravaLogCadastro(const QString& rotina, const QString& tabela, const QString& usuario,
                      const QString& imagemDepois, const QString& imagemAntes, db::Dataset& query,
                      db::StoredProc& procedimento, const QDateTime& dataHora, const QString& acao) {
    const Partes antes = divide(imagemAntes);
    const Partes depois = divide(imagemDepois);
    const QString identificacao = rotina + QLatin1Char('|') + tabela + QLatin1Char('|') + usuario +
                                  QLatin1Char('|') + dataHoraTexto(dataHora);
    const QString registro = Criptografa(identificacao, QLatin1Char('E'), ChaveCriptografia());
    const QString estacao = NomeEstacao();

    try {
        procedimento.setParam(QStringLiteral("@PROTINA"), rotina);
        procedimento.setParam(QStringLiteral("@PTABELA"), tabela);
        procedimento.setParam(QStringLiteral("@PUSUARIO"), usuario);
        procedimento.setParam(QStringLiteral("@PESTACAO"), estacao);
        procedimento.setParam(QStringLiteral("@PDATA"), dataHoraTexto(dataHora));
        procedimento.setParam(QStringLiteral("@PACAO"), acao);
        procedimento.setParam(QStringLiteral("@PFLASH_REG_1_ANT"), antes.p1);
        procedimento.setParam(QStringLiteral("@PFLASH_REG_2_ANT"), antes.p2);
        procedimento.setParam(QStringLiteral("@PFLASH_REG_1_ATUAL"), depois.p1);
        procedimento.setParam(QStringLiteral("@PFLASH_REG_2_ATUAL"), depois.p2);
        procedimento.setParam(QStringLiteral("@PREGISTRO"), registro);
        procedimento.execProc();
    } catch (const db::Error& e) {
        MostraAviso(QStringLiteral("Erro ao gravar LOG da tabela: ") + tabela +
                        QStringLiteral(". Msg Orig.: ") + e.message(),
                    QStringLiteral("E"));
        return;
    }

    query.close();
    query.clearSql();
    query.addSql(QStringLiteral("INSERT INTO TMESTREENTRADASAIDA (REGISTRO) VALUES (:registro)"));
    query.setParam(QStringLiteral("registro"), registro);
    query.execSql();
}

void GravaLogCaptura(const QString& tabela, const QString& usuario, db::StoredProc& procedimento,
                     const QDateTime& dataHora) {
    try {
        procedimento.setParam(QStringLiteral("@PUSUARIO"), usuario);
        procedimento.setParam(QStringLiteral("@PESTACAO"), NomeEstacao());
        procedimento.setParam(QStringLiteral("@PDATA"), dataHoraTexto(dataHora));
        procedimento.execProc();
    } catch (const db::Error& e) {
        MostraAviso(QStringLiteral("Erro ao gravar LOG de captura da tabela: ") + tabela +
                        QStringLiteral(". Msg Orig.: ") + e.message(),
                    QStringLiteral("E"));
    }
}

void GravaAcesso(db::StoredProc& procedimento, const QString& usuario, const QString& rotina) {
    procedimento.setParam(QStringLiteral("@PUSUARIO"), usuario);
    procedimento.setParam(QStringLiteral("@PHORA"),
                          QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    procedimento.setParam(QStringLiteral("@PROTINA"), rotina);
    procedimento.setParam(QStringLiteral("@PESTACAO"), NomeEstacao().left(15));
    procedimento.execProc();
}

} // namespace kpdv
