#include "fiscal/ParametrosNFCe.h"

#include "data/Validacao.h"
#include "fiscal/nfce/ChaveAcesso.h"
#include "foundation/Segredo.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/os/Os.h"

#include <QDir>
#include <QRegularExpression>

#include <stdexcept>

namespace kpdv::fiscal {

namespace {

[[noreturn]] void falta(const QString& coluna, const QString& oQue) {
    throw std::runtime_error(
        QStringLiteral("Configuração da NFC-e: %1 (%2).").arg(oQue, coluna).toStdString());
}

bool temTabela(db::Connection& c) {
    return c.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = "
                                   "'PARAMETROS_NFCE'"))
               .toInt() > 0;
}

} // namespace

bool EmiteNFCe(db::Connection& conexao) {
    if (!temTabela(conexao)) return false;
    return conexao.scalar(QStringLiteral("SELECT NFCE_EMISSAO FROM PARAMETROS_NFCE WHERE CODIGO = 1"))
               .toString()
               .trimmed()
               .toUpper() == QLatin1String("NFCE");
}

ParametrosNFCe LeParametrosNFCe(db::Connection& conexao) {
    if (!temTabela(conexao)) throw std::runtime_error("O banco local não tem a tabela PARAMETROS_NFCE.");
    db::Dataset q(conexao, QStringLiteral("SELECT * FROM PARAMETROS_NFCE WHERE CODIGO = 1"));
    q.open();
    if (q.isEmpty()) throw std::runtime_error("A tabela PARAMETROS_NFCE não tem registro.");
    const auto texto = [&q](const char* coluna) { return q.asString(QLatin1String(coluna)).trimmed(); };
    const auto exige = [&](const char* coluna, const QString& oQue) {
        const QString v = texto(coluna);
        if (v.isEmpty()) falta(QLatin1String(coluna), oQue);
        return v;
    };
    const auto inteiro = [&](const char* coluna, int minimo, int maximo, const QString& oQue) {
        bool ok = false;
        const int v = texto(coluna).toInt(&ok);
        if (!ok || v < minimo || v > maximo) falta(QLatin1String(coluna), oQue);
        return v;
    };
    const auto segredo = [&](const char* coluna) {
        try {
            return Segredo::abre(q.asString(QLatin1String(coluna)));
        } catch (const std::exception&) {
            // The reason may name the key file; never the value.
            falta(QLatin1String(coluna), QStringLiteral("o valor guardado não abre com a chave deste caixa"));
        }
    };
    const auto relativo = [](const QString& caminho) {
        return caminho.isEmpty() || QDir::isAbsolutePath(caminho) ? caminho : os::programPath(caminho);
    };

    ParametrosNFCe p;
    p.emiteNFCe = texto("NFCE_EMISSAO").toUpper() == QLatin1String("NFCE");
    nfce::ConfigAutorizacao& a = p.autorizacao;
    a.uf = exige("NFCE_UF", QStringLiteral("informe a UF")).toUpper();
    if (!nfce::CodigoUF(a.uf)) falta(QStringLiteral("NFCE_UF"), QStringLiteral("UF inválida"));
    a.tpAmb = inteiro("NFCE_TPAMB", 1, 2, QStringLiteral("o ambiente é 1 (produção) ou 2 (homologação)"));
    a.bundleAc = relativo(
        exige("NFCE_BUNDLE_AC", QStringLiteral("informe o arquivo das autoridades certificadoras da SEFAZ")));
    // Empty: the state's answers chain to the same bundle as its servers.
    a.bundleAssinaturas = relativo(texto("NFCE_BUNDLE_ICP"));
    a.arquivoEnderecos = relativo(texto("NFCE_ARQUIVO_ENDERECOS"));
    a.versaoQrCode = inteiro("NFCE_VERSAO_QRCODE", 2, 3, QStringLiteral("a versão do QR code é 2 ou 3"));
    if (a.versaoQrCode == 2) {
        a.idCsc = inteiro("NFCE_ID_CSC", 1, 999999, QStringLiteral("o QR code versão 2 exige o id do CSC"));
        a.csc = segredo("NFCE_CSC").trimmed();
        if (a.csc.isEmpty())
            falta(QStringLiteral("NFCE_CSC"), QStringLiteral("o QR code versão 2 exige o CSC"));
    }
    a.tempoLimiteMs =
        inteiro("NFCE_TEMPO_LIMITE", 1, 300, QStringLiteral("o tempo limite vai de 1 a 300 segundos")) * 1000;

    p.arquivoCertificado =
        relativo(exige("NFCE_CERTIFICADO", QStringLiteral("informe o certificado digital A1")));
    p.senhaCertificado = segredo("NFCE_SENHA_CERTIFICADO");
    p.pastaXml = relativo(exige("NFCE_PASTA_XML", QStringLiteral("informe a pasta dos XML da NFC-e")));
    p.mensagemConsumidor = texto("NFCE_MENSAGEM_CONSUMIDOR");

    nfce::DadosNFCe& d = p.dados;
    d.tpAmb = a.tpAmb;
    d.serie = inteiro("NFCE_SERIE", 0, 999, QStringLiteral("a série vai de 0 a 999"));
    nfce::Emitente& e = d.emitente;
    e.CNPJ = exige("NFCE_EMIT_CNPJ", QStringLiteral("informe o CNPJ do emitente")).toUpper();
    static const QRegularExpression cnpj(QStringLiteral("^[0-9A-Z]{12}[0-9]{2}$"));
    if (!cnpj.match(e.CNPJ).hasMatch())
        falta(QStringLiteral("NFCE_EMIT_CNPJ"), QStringLiteral("CNPJ do emitente inválido"));
    e.IE = exige("NFCE_EMIT_IE", QStringLiteral("informe a inscrição estadual do emitente"));
    e.xNome = exige("NFCE_EMIT_XNOME", QStringLiteral("informe a razão social do emitente"));
    e.xFant = texto("NFCE_EMIT_XFANT");
    e.CRT = inteiro("NFCE_EMIT_CRT", 1, 4, QStringLiteral("o regime tributário (CRT) vai de 1 a 4"));
    nfce::Endereco& en = e.ender;
    en.xLgr = exige("NFCE_EMIT_XLGR", QStringLiteral("informe o logradouro do emitente"));
    en.nro = exige("NFCE_EMIT_NRO", QStringLiteral("informe o número do endereço do emitente"));
    en.xCpl = texto("NFCE_EMIT_XCPL");
    en.xBairro = exige("NFCE_EMIT_XBAIRRO", QStringLiteral("informe o bairro do emitente"));
    en.cMun = exige("NFCE_EMIT_CMUN", QStringLiteral("informe o código IBGE do município do emitente"));
    static const QRegularExpression sete(QStringLiteral("^[0-9]{7}$"));
    if (!sete.match(en.cMun).hasMatch())
        falta(QStringLiteral("NFCE_EMIT_CMUN"), QStringLiteral("o código IBGE do município tem 7 dígitos"));
    en.xMun = exige("NFCE_EMIT_XMUN", QStringLiteral("informe o município do emitente"));
    en.UF = a.uf;
    en.CEP = exige("NFCE_EMIT_CEP", QStringLiteral("informe o CEP do emitente"));
    en.fone = texto("NFCE_EMIT_FONE");
    // The document always names the technical contact (the states require it).
    d.respTec = {exige("NFCE_RESPTEC_CNPJ", QStringLiteral("informe o CNPJ do responsável técnico")),
                 exige("NFCE_RESPTEC_CONTATO", QStringLiteral("informe o contato do responsável técnico")),
                 exige("NFCE_RESPTEC_EMAIL", QStringLiteral("informe o e-mail do responsável técnico")),
                 exige("NFCE_RESPTEC_FONE", QStringLiteral("informe o telefone do responsável técnico"))};
    d.verProc = (QStringLiteral("KestroPDV ") + os::programVersion()).left(20);
    const auto aliquota = [&](const char* coluna) {
        const QString v = texto(coluna);
        if (const QString erro = data::ProblemaAliquotaIBSCBS(QLatin1String(coluna), v); !erro.isEmpty())
            throw std::runtime_error(
                QStringLiteral("Configuração da NFC-e: %1 (valor \"%2\")").arg(erro, v).toStdString());
        return v.contains(QLatin1Char(',')) ? Decimal::parseBr(v) : Decimal::parse(v);
    };
    d.aliquotasIBSCBS = {aliquota("NFCE_ALIQ_IBS_UF"), aliquota("NFCE_ALIQ_IBS_MUN"),
                         aliquota("NFCE_ALIQ_CBS")};
    return p;
}

} // namespace kpdv::fiscal
