/*
 * Reads, checks and saves the checkout's settings: the single-row parameter tables, the users, the
 * payment forms and the card administrators, all in the local database. EdicaoParametros keeps one
 * dataset for each; Abre comes first, because a closed dataset reads as blank text. The screen's
 * texts come from Atuais and go back to Salva, which checks them, writes them in one transaction,
 * records the before and after images in the audit log and commits only if those records exist. A
 * refused value travels as ErroCampo with its table and column, so the caller can tell which field
 * to correct. LeConfigCaixaERP stands apart: it fetches a checkout's settings from the back office
 * and returns them under the local column names, storing nothing locally.
 */
#include "shell/RegraParametro.h"

#include "data/Senha.h"
#include "foundation/Biblio.h"
#include "foundation/Biblio_LOG.h"
#include "foundation/Segredo.h"
#include "platform/core/Decimal.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/Error.h"
#include "platform/db/StoredProc.h"
#include "platform/sat/device/SatLibrary.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace kpdv::shell {

namespace {

// Column names reach this code from the schema, from literals and from the caller's maps, in
// differing case ("VendPdr", "PARCODCAIXA"), so they are compared without regard to case.
bool mesmoNome(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The text the login delivers: upper case, surrounding blanks removed.
QString comoLogin(const QString& s) {
    return s.trimmed().toUpper();
}

// A db::Error carries its text as a QString in message(); any other exception offers only what(),
// whose bytes are read as UTF-8 so that accented letters survive.
QString mensagemDe(const std::exception& e) {
    if (const auto* d = dynamic_cast<const db::Error*>(&e)) return d->message();
    return QString::fromUtf8(e.what());
}

// Folders the checkout writes into, with their captions.
const QHash<QString, QString>& pastas() {
    // ProblemaCaminho demands that these columns name an existing, writable folder, and starts its
    // message with the caption. A folder column that is not listed here is accepted unchecked.
    static const QHash<QString, QString> p = {
        {QStringLiteral("SAT_PATH_CFE_VENDA"), QStringLiteral("Diretório CFe Venda")},
        {QStringLiteral("SAT_PATH_CFE_CANCELAMENTO"), QStringLiteral("Diretório CFe Cancelamento")},
        {QStringLiteral("PARDIRGERMOV"), QStringLiteral("Diretório para gerar o Movimento Diário")},
        {QStringLiteral("PARDIRCAPMONITOR"), QStringLiteral("Diretório para capturar produtos")},
        {QStringLiteral("NFCE_PASTA_XML"), QStringLiteral("Pasta dos XML da NFC-e")},
    };
    return p;
}

// Files the NFC-e path reads, with their captions.
const QHash<QString, QString>& arquivos() {
    // For these columns ProblemaCaminho demands an existing, readable file. The maps are built
    // once and handed out by reference, so the iterators that chaveDe takes from them stay valid.
    static const QHash<QString, QString> a = {
        {QStringLiteral("NFCE_CERTIFICADO"), QStringLiteral("Certificado A1 (PKCS#12)")},
        {QStringLiteral("NFCE_BUNDLE_AC"), QStringLiteral("Certificados das AC da SEFAZ (PEM)")},
        {QStringLiteral("NFCE_BUNDLE_ICP"), QStringLiteral("Cadeia ICP-Brasil das respostas da SEFAZ (PEM)")},
        {QStringLiteral("NFCE_ARQUIVO_ENDERECOS"), QStringLiteral("Arquivo de endereços da SEFAZ")},
    };
    return a;
}

// QHash finds keys only in their exact case, hence the linear search. The result is the key as the
// map spells it, which the caller can then pass to value(); an empty result means that no key
// matches.
QString chaveDe(const QHash<QString, QString>& tabela, const QString& coluna) {
    for (auto it = tabela.begin(); it != tabela.end(); ++it)
        if (mesmoNome(it.key(), coluna)) return it.key();
    return {};
}

// A missing column, an empty value and one made only of blanks all come back as an empty string,
// so the callers need a single test for "not informed".
QString valorDe(const QHash<QString, QString>& h, const char* coluna) {
    const QString chave = chaveDe(h, QString::fromLatin1(coluna));
    return chave.isEmpty() ? QString() : h.value(chave).trimmed();
}

// Salva asks for "OV" while the row is still in edit and for "VA" once it is posted and read
// again. A table without a row gives an empty image, the same result that Salva takes as an
// unchanged row.
QString imagem(const db::Dataset& ds, const char* modo) {
    return ds.isEmpty() ? QString() : ImagemRegistro(ds, QString::fromLatin1(modo));
}

} // namespace

// This column holds what data::CriaVerificador makes of a password, not the password.
// TextoParaTela therefore shows it blank, and aplicaColunas reads a blank text as "keep the stored
// one".
bool ColunaVerificador(const QString& coluna) {
    return mesmoNome(coluna, QStringLiteral("PARSENDSCINC"));
}

// The columns listed here are stored sealed: aplicaColunas passes them through Segredo::sela and
// TextoParaTela through Segredo::abre. Adding a column to the list makes TextoParaTela try to open
// values already stored as plain text, so existing rows have to be converted along with it.
bool ColunaSegredo(const QString& coluna) {
    static const QStringList segredos = {
        QStringLiteral("SAT_COD_ATIVACAO"),       QStringLiteral("REDE_SENHA"),
        QStringLiteral("REDE_WIFI_SENHA"),        QStringLiteral("REDE_PROXY_SENHA"),
        QStringLiteral("NFCE_SENHA_CERTIFICADO"), QStringLiteral("NFCE_CSC"),
        QStringLiteral("PIX_CLIENT_SECRET"),      QStringLiteral("PIX_SENHA_CERTIFICADO")};
    return segredos.contains(coluna, Qt::CaseInsensitive);
}

const QStringList& TabelasParametros() {
    static const QStringList t = {QStringLiteral("PARAMETRO"), QStringLiteral("PARAMETROS_SAT"),
                                  QStringLiteral("PARAMETROS_NFCE"), QStringLiteral("PARAMETROS_PIX")};
    return t;
}

// Checks the NFC-e row as it will stand after the save, with antes as the row on file. The
// required fields matter only while NFCE_EMISSAO is exactly "NFCE", so an unfinished setup can be
// saved with emission off. The number check further down runs in either case. The first problem
// found is thrown as ErroCampo.
void ValidaParametrosNFCe(db::Connection& local, const QHash<QString, QString>& antes,
                          const QHash<QString, QString>& depois) {
    const QString tabela = QStringLiteral("PARAMETROS_NFCE");
    if (valorDe(depois, "NFCE_EMISSAO") == QLatin1String("NFCE")) {
        static const std::pair<const char*, const char*> exigidos[] = {
            {"NFCE_UF", "a UF"},
            {"NFCE_TPAMB", "o ambiente"},
            {"NFCE_SERIE", "a série"},
            {"NFCE_PROXIMO_NUMERO", "o próximo número"},
            {"NFCE_CERTIFICADO", "o certificado A1"},
            {"NFCE_SENHA_CERTIFICADO", "a senha do certificado"},
            {"NFCE_BUNDLE_AC", "os certificados das AC da SEFAZ"},
            {"NFCE_EMIT_CNPJ", "o CNPJ do emitente"},
            {"NFCE_EMIT_IE", "a inscrição estadual do emitente"},
            {"NFCE_EMIT_XNOME", "a razão social do emitente"},
            {"NFCE_EMIT_CMUN", "o município (IBGE) do emitente"},
            {"NFCE_PASTA_XML", "a pasta dos XML da NFC-e"},
            {"NFCE_EMIT_CRT", "o regime tributário (CRT) do emitente"},
            {"NFCE_EMIT_XLGR", "o logradouro do emitente"},
            {"NFCE_EMIT_NRO", "o número do endereço do emitente"},
            {"NFCE_EMIT_XBAIRRO", "o bairro do emitente"},
            {"NFCE_EMIT_XMUN", "o nome do município do emitente"},
            {"NFCE_EMIT_CEP", "o CEP do emitente"},
            // Every document names the technical contact.
            {"NFCE_RESPTEC_CNPJ", "o CNPJ do responsável técnico"},
            {"NFCE_RESPTEC_CONTATO", "o contato do responsável técnico"},
            {"NFCE_RESPTEC_EMAIL", "o e-mail do responsável técnico"},
            {"NFCE_RESPTEC_FONE", "o telefone do responsável técnico"},
        };
        // The order of the list decides which missing field is reported, since the first blank one
        // ends the check.
        for (const auto& [coluna, nome] : exigidos)
            if (valorDe(depois, coluna).isEmpty())
                throw ErroCampo(tabela, QString::fromLatin1(coluna),
                                QStringLiteral("Para emitir NFC-e informe %1.").arg(QString::fromUtf8(nome)));
        // The QR code of version 2 carries the CSC's hash.
        if (valorDe(depois, "NFCE_VERSAO_QRCODE") == QLatin1String("2"))
            for (const char* coluna : {"NFCE_ID_CSC", "NFCE_CSC"})
                if (const QString v = valorDe(depois, coluna); v.isEmpty() || v == QLatin1String("0"))
                    throw ErroCampo(tabela, QString::fromLatin1(coluna),
                                    QStringLiteral("O QR Code versão 2 exige o CSC e a sua identificação."));
    }
    // The query runs only when environment, series or next number differs from the row on file. A
    // save that leaves these three alone is not held up by the numbers already issued.
    bool mudou = false;
    for (const char* coluna : {"NFCE_TPAMB", "NFCE_SERIE", "NFCE_PROXIMO_NUMERO"})
        mudou = mudou || valorDe(antes, coluna) != valorDe(depois, coluna);
    // A blank next number has nothing to compare. With emission on, it was already refused by the
    // required fields above.
    const QString proximo = valorDe(depois, "NFCE_PROXIMO_NUMERO");
    if (!mudou || proximo.isEmpty()) return;
    // A number issued once cannot be issued again: the state refuses it.
    const QVariant usado =
        local.scalar(QStringLiteral("SELECT MAX(NUMERO) FROM VENDA_NFCE WHERE TPAMB = ? AND SERIE = ?"),
                     {valorDe(depois, "NFCE_TPAMB").toInt(), valorDe(depois, "NFCE_SERIE").toInt()});
    // MAX gives null when nothing was issued for this environment and series, and any number
    // passes. If the highest issued is 150, then 150 is refused and 151 accepted. Numbers are
    // counted per environment and series, so moving to a fresh series can start at 1 again.
    if (!usado.isNull() && proximo.toLongLong() <= usado.toLongLong())
        throw ErroCampo(
            tabela, QStringLiteral("NFCE_PROXIMO_NUMERO"),
            QStringLiteral("A série %1 já emitiu até o número %2 neste ambiente: informe um número maior.")
                .arg(valorDe(depois, "NFCE_SERIE"), usado.toString()));
}

QVector<data::ColunaDeclarada> ColunasDeclaradas(db::Connection& conexao, const QString& tabela) {
    db::Dataset info(conexao, QStringLiteral("SELECT name, type FROM pragma_table_info(:t)"));
    info.setParam(QStringLiteral("t"), tabela);
    info.open();
    QVector<data::ColunaDeclarada> colunas;
    for (info.first(); !info.eof(); info.next())
        colunas.push_back(
            {info.asString(QStringLiteral("name")), info.asString(QStringLiteral("type")).toUpper()});
    return colunas;
}

// Returns the message to show, or an empty string when there is nothing to object to. That covers
// a blank value, which means the path is not configured, and a column that holds no path at all,
// so aplicaColunas can call this for every column without sorting them first.
QString ProblemaCaminho(const QString& coluna, const QString& valor) {
    const QString caminho = valor.trimmed();
    if (caminho.isEmpty()) return {};
    if (mesmoNome(coluna, QStringLiteral("SAT_PATH_DLL"))) {
        // Relative paths would depend on the folder the program was started from.
        if (QDir::isRelativePath(caminho))
            return QStringLiteral(
                "Caminho DLL - Instalação SAT: informe o caminho completo (começando por /).");
        // The check is made on the file that resolveCaminho yields, which need not be the typed
        // text. The messages below therefore quote the resolved absolute path, to show which file
        // was looked for.
        const QFileInfo arquivo(sat::SatLibrary::resolveCaminho(caminho));
        if (!arquivo.isFile())
            return QStringLiteral("Caminho DLL - Instalação SAT: biblioteca do SAT não encontrada: ") +
                   arquivo.absoluteFilePath();
        if (!arquivo.isReadable())
            return QStringLiteral("Caminho DLL - Instalação SAT: sem permissão de leitura em ") +
                   arquivo.absoluteFilePath();
        return {};
    }
    // The SAT library was dealt with above; next come the files to be read and then the folders to
    // be written. The key found by chaveDe is used for the caption because the column may arrive
    // in another case.
    if (const QString chave = chaveDe(arquivos(), coluna); !chave.isEmpty()) {
        const QString rotulo = arquivos().value(chave);
        if (QDir::isRelativePath(caminho))
            return rotulo + QStringLiteral(": informe o caminho completo (começando por /).");
        const QFileInfo arquivo(caminho);
        if (!arquivo.isFile()) return rotulo + QStringLiteral(": arquivo não encontrado: ") + caminho;
        if (!arquivo.isReadable()) return rotulo + QStringLiteral(": sem permissão de leitura em ") + caminho;
        return {};
    }
    const QString chave = chaveDe(pastas(), coluna);
    if (chave.isEmpty()) return {};
    const QString rotulo = pastas().value(chave);
    if (QDir::isRelativePath(caminho))
        return rotulo + QStringLiteral(": informe o caminho completo (começando por /).");
    // The folder has to exist already: nothing here creates it. Write permission is tested now so
    // that a wrong choice shows up while the settings are edited and not when the checkout first
    // writes there.
    const QFileInfo pasta(caminho);
    if (!pasta.isDir()) return rotulo + QStringLiteral(": diretório não encontrado: ") + caminho;
    if (!pasta.isWritable()) return rotulo + QStringLiteral(": sem permissão de gravação em ") + caminho;
    return {};
}

// Reports this program's version to the back office and then reads the settings kept there for the
// checkout with this serial number. A database failure in either step becomes ErroRetaguarda with
// its own opening text, while a checkout that is not registered gives nullopt, so callers can tell
// the two apart.
std::optional<ConfigCaixaERP> LeConfigCaixaERP(db::Connection& retaguarda, const QString& serie,
                                               const QString& versao) {
    try {
        // Opening the connection is inside the try as well, so an unreachable back office is
        // reported in the same way as a failed update. An unknown serial number makes the UPDATE
        // touch no row, which is no error; the query below then finds nothing.
        retaguarda.ensureOpen();
        retaguarda.exec(QStringLiteral("UPDATE PV_CAIXAS SET VERSAO_PDV = ? WHERE NR_SERIE_EQP = ?"),
                        {versao, serie});
    } catch (const std::exception& e) {
        throw ErroRetaguarda(
            QStringLiteral(
                "Erro ao atualizar versão do KestroPDV SAT na base de Retaguarda. Msg Original: ") +
            mensagemDe(e));
    }
    db::Dataset cx(
        retaguarda,
        QStringLiteral("SELECT CX.VERSAO_PDV, CX.COD_CAIXA, CX.SAT_COD_ATIVACAO, CX.SAT_UTF8, "
                       "CX.SAT_FORMATA_XML, CX.SAT_SALVA_CFES, CX.SAT_AMBIENTE_OPERACAO, CX.SAT_PAG_COD, "
                       "CX.SAT_VERSAO, CX.SAT_MODELO, DIV.CNPJ, DIV.IE, DIV.REGIME_TRIB_ISSQN, "
                       "DIV.IND_RAT_ISSQN, DIV.CRT, DIV.INSCRICAO_MUNICIPAL, EMP.CNPJ_SW_HOUSE, "
                       "EMP.ASSINATURA_SAT_SW_HOUSE FROM PV_CAIXAS CX "
                       "INNER JOIN TDIVISAO DIV ON (CX.COD_EMP = DIV.COD_EMP AND CX.COD_DIV = DIV.COD_DIV) "
                       "INNER JOIN TEMPRESA EMP ON (EMP.COD_EMP = DIV.COD_EMP) "
                       "WHERE CX.NR_SERIE_EQP = :serie"));
    cx.setParam(QStringLiteral("serie"), serie);
    try {
        cx.open();
    } catch (const std::exception& e) {
        throw ErroRetaguarda(
            QStringLiteral("Erro ao selecionar dados do Caixa na base de Retaguarda. Msg Original: ") +
            mensagemDe(e));
    }
    // Both joins are inner ones: a checkout whose division or company row is missing counts as not
    // found too, and the caller gets no half-filled settings.
    if (cx.isEmpty()) return std::nullopt;

    const auto v = [&](const char* campo) { return cx.asString(QString::fromLatin1(campo)).trimmed(); };
    ConfigCaixaERP c;
    // From here on the back office's names are turned into the local ones, and several differ:
    // SAT_FORMATA_XML becomes SAT_FORMATAR_XML and SAT_SALVA_CFES becomes SAT_SALVAR_CFES. The
    // field sat or parametro of the result decides which local table a value belongs to.
    c.sat.insert(QStringLiteral("SAT_COD_ATIVACAO"), v("SAT_COD_ATIVACAO"));
    c.sat.insert(QStringLiteral("CONF_IDE_TIPOAMBIENTE"), v("SAT_AMBIENTE_OPERACAO"));
    c.parametro.insert(QStringLiteral("PARCODCAIXA"), v("COD_CAIXA"));
    c.sat.insert(QStringLiteral("SAT_UTF8"), v("SAT_UTF8"));
    c.sat.insert(QStringLiteral("SAT_FORMATAR_XML"), v("SAT_FORMATA_XML"));
    c.sat.insert(QStringLiteral("SAT_SALVAR_CFES"), v("SAT_SALVA_CFES"));
    c.sat.insert(QStringLiteral("CONF_PAGINADECODIGO"), v("SAT_PAG_COD"));
    c.sat.insert(QStringLiteral("CONF_INF_CFE_VERSAODADOSENT"), v("SAT_VERSAO"));
    c.sat.insert(QStringLiteral("SAT_MODELO"), v("SAT_MODELO"));
    // COD_CAIXA is used twice: as plain text for PARCODCAIXA above, and here as a number formatted
    // by FormataNumero for the SAT settings.
    c.sat.insert(QStringLiteral("CONF_IDE_NUMEROCAIXA"),
                 FormataNumero(cx.value(QStringLiteral("COD_CAIXA")), 3, 0));
    c.sat.insert(QStringLiteral("CONF_EMIT_CNPJ"), v("CNPJ"));
    c.sat.insert(QStringLiteral("CONF_EMIT_IE"), v("IE"));
    // A division without a municipal registration gets twelve ones in its place, so CONF_EMIT_IM
    // is never left blank by this reading.
    const QString im = v("INSCRICAO_MUNICIPAL");
    c.sat.insert(QStringLiteral("CONF_EMIT_IM"), im.isEmpty() ? QStringLiteral("111111111111") : im);
    // The back office's CRT is reduced to two values: 1 gives "0", while 2 and 3 give "1".
    c.sat.insert(QStringLiteral("CONF_EMIT_CREGTRIB"),
                 cx.asInt(QStringLiteral("CRT")) >= 2 ? QStringLiteral("1") : QStringLiteral("0"));
    c.sat.insert(QStringLiteral("CONF_EMIT_CREGTRIBISSQN"), v("REGIME_TRIB_ISSQN"));
    c.sat.insert(QStringLiteral("CONF_EMIT_INDRATISSQN"), v("IND_RAT_ISSQN"));
    c.sat.insert(QStringLiteral("CONF_IDE_CNPJ"), v("CNPJ_SW_HOUSE"));
    c.sat.insert(QStringLiteral("CONF_IDE_ASSINATURA"), v("ASSINATURA_SAT_SW_HOUSE"));
    return c;
}

// ------------------------------------------------------ card administrators

namespace {

// Builds the audit text of one administrator. The before and after images both use it, so their
// fields line up. All six values go into a single arg() call, which replaces the markers in one
// pass; with chained calls, a company name containing "%3" would be taken for a marker.
QString imagemAdministradora(const AdministradoraCartao& a) {
    const auto sn = [](bool v) { return v ? QStringLiteral("S") : QStringLiteral("N"); };
    return QStringLiteral("CODIGO: %1|EMPRESA: %2|CNPJ: %3|ATIVO: %4|PADRAO: %5|NOME_REDE: %6|")
        .arg(a.codigo, a.empresa, a.cnpj, sn(a.ativo), sn(a.padrao), a.rede);
}

// Always throws, so the code after a call to it can rely on the tested condition being false.
void erroAdministradora(const char* coluna, const QString& mensagem) {
    throw ErroCampo(kTabelaAdministradoras, QString::fromLatin1(coluna), mensagem);
}

} // namespace

// The fixed order by code matters: GravaAdministradoras compares two such lists whole to see
// whether anything changed. codigoOriginal is filled with the code read, which marks the row as
// already stored; a row added on the screen is expected to have it empty. A flag other than "S"
// reads as false.
QVector<AdministradoraCartao> LeAdministradoras(db::Connection& local) {
    db::Dataset ds(local, QStringLiteral("SELECT CODIGO, EMPRESA, CNPJ, ATIVO, PADRAO, NOME_REDE FROM "
                                         "ADMINISTRADORAS_CARTAO ORDER BY CODIGO"));
    ds.open();
    QVector<AdministradoraCartao> r;
    for (ds.first(); !ds.eof(); ds.next()) {
        AdministradoraCartao a;
        a.codigo = ds.asString(QStringLiteral("CODIGO")).trimmed();
        a.codigoOriginal = a.codigo;
        a.empresa = ds.asString(QStringLiteral("EMPRESA")).trimmed();
        a.cnpj = ds.asString(QStringLiteral("CNPJ")).trimmed();
        a.ativo = ds.asString(QStringLiteral("ATIVO")).trimmed() == QLatin1String("S");
        a.padrao = ds.asString(QStringLiteral("PADRAO")).trimmed() == QLatin1String("S");
        a.rede = ds.asString(QStringLiteral("NOME_REDE")).trimmed();
        r << a;
    }
    return r;
}

// Checks the whole list before anything is written and returns it normalised: blanks trimmed,
// code, network name and CNPJ in upper case, CNPJ without punctuation. The caller must save the
// returned list and not its own, because GravaAdministradoras matches rows by exact code.
QVector<AdministradoraCartao> ValidaAdministradoras(db::Connection& local,
                                                    const QVector<AdministradoraCartao>& lista) {
    static const QRegularExpression kCodigo(QStringLiteral("^[0-9A-Z]{3}$"));
    const QVector<data::ColunaDeclarada> colunas = ColunasDeclaradas(local, kTabelaAdministradoras);
    // Supplies the declared type that ValorDigitado checks a text against. A column the schema
    // does not report is treated as VARCHAR(100), so the check still has a type to work with.
    const auto coluna = [&](const char* nome) {
        for (const data::ColunaDeclarada& c : colunas)
            if (mesmoNome(c.nome, QLatin1String(nome))) return c;
        return data::ColunaDeclarada{QString::fromLatin1(nome), QStringLiteral("VARCHAR(100)")};
    };
    QVector<AdministradoraCartao> r;
    QSet<QString> codigos, redes;
    int padroes = 0;
    // Taken by value because the lines below rewrite the fields, while the caller's list stays as
    // it was typed.
    for (AdministradoraCartao a : lista) {
        a.codigo = a.codigo.trimmed().toUpper();
        a.empresa = a.empresa.trimmed();
        a.rede = a.rede.trimmed().toUpper();
        // "12.345.678/0001-95" becomes "12345678000195". Letters are kept and put in upper case
        // because the alphanumeric CNPJ is accepted below.
        a.cnpj = a.cnpj.trimmed().toUpper().remove(QRegularExpression(QStringLiteral("[./\\-\\s]")));
        if (!kCodigo.match(a.codigo).hasMatch())
            erroAdministradora("CODIGO",
                               QStringLiteral("Código da credenciadora \"%1\": informe três dígitos "
                                              "ou letras (ex.: 001).")
                                   .arg(a.codigo));
        // The comparison comes after normalising, so "00a" and "00A" count as the same code.
        if (codigos.contains(a.codigo))
            erroAdministradora("CODIGO", QStringLiteral("Credenciadora %1 repetida.").arg(a.codigo));
        codigos.insert(a.codigo);
        // An empty codigoOriginal means a new row, free to take a code. A stored row may not
        // change its code: GravaAdministradoras would see the old code as removed and the new one
        // as added, and payments already made still name the old one.
        if (!a.codigoOriginal.isEmpty() && a.codigoOriginal != a.codigo)
            erroAdministradora("CODIGO", QStringLiteral("O código de uma credenciadora gravada não muda "
                                                        "(%1): exclua-a e inclua outra.")
                                             .arg(a.codigoOriginal));
        const QString nome = QStringLiteral("Credenciadora %1: ").arg(a.codigo);
        if (a.empresa.isEmpty()) erroAdministradora("EMPRESA", nome + QStringLiteral("informe a empresa."));
        // ValorDigitado is called only for its check, and the converted value is dropped. Its
        // error knows nothing of the list, so the administrator's code is put in front of the
        // message.
        for (const auto& [col, texto] : {std::pair{"EMPRESA", &a.empresa}, std::pair{"NOME_REDE", &a.rede}}) {
            try {
                data::ValorDigitado(coluna(col), *texto);
            } catch (const data::ErroValidacao& e) {
                erroAdministradora(col, nome + e.mensagem());
            }
        }
        // The CNPJ is optional, but a filled one must be a CNPJ, numeric or alphanumeric. A CPF is
        // refused.
        if (!a.cnpj.isEmpty()) {
            const TipoDocumento tipo = ClassificaCpfCnpj(a.cnpj);
            if (tipo != TipoDocumento::CNPJ && tipo != TipoDocumento::CNPJAlfanumerico)
                erroAdministradora("CNPJ", nome + QStringLiteral("CNPJ inválido: %1").arg(a.cnpj));
        }
        // Two administrators may both have a blank network name; only filled names have to be
        // unique, after being put in upper case.
        if (!a.rede.isEmpty()) {
            if (redes.contains(a.rede))
                erroAdministradora(
                    "NOME_REDE", nome + QStringLiteral("a rede %1 já é de outra credenciadora.").arg(a.rede));
            redes.insert(a.rede);
        }
        if (a.padrao) ++padroes;
        r << a;
    }
    // Counted over the whole list and tested at the end. Having no default at all is accepted.
    if (padroes > 1) erroAdministradora("PADRAO", QStringLiteral("Só uma credenciadora pode ser a padrão."));
    // A payment names its administrator by code: that one stays, inactive if need be.
    for (const AdministradoraCartao& antes : LeAdministradoras(local)) {
        if (codigos.contains(antes.codigo)) continue;
        // Reached only for a stored administrator that is no longer in the list, which is a
        // removal. TRIM makes a code stored with padding match the trimmed one; with three such
        // payments the removal is refused and the message gives the 3.
        const int usos =
            local
                .scalar(QStringLiteral("SELECT COUNT(*) FROM PAGTO_VENDA WHERE TRIM(COD_CREDENC) = ?"),
                        {antes.codigo})
                .toInt();
        if (usos > 0)
            erroAdministradora("CODIGO",
                               QStringLiteral("Credenciadora %1 já usada em %2 pagamento(s): desative-a "
                                              "em vez de excluir.")
                                   .arg(antes.codigo)
                                   .arg(usos));
    }
    return r;
}

// Brings the table in line with the list and returns the images for the audit log, first the
// earlier values, then the later ones. The earlier image holds only the rows that were removed or
// altered, the later one all rows now in the table; both are empty when nothing changed. It
// neither checks the list nor opens a transaction: the caller passes the result of
// ValidaAdministradoras and has a transaction running.
std::pair<QString, QString> GravaAdministradoras(db::Connection& local,
                                                 const QVector<AdministradoraCartao>& lista) {
    const QVector<AdministradoraCartao> antes = LeAdministradoras(local);
    const auto sn = [](bool v) { return v ? QStringLiteral("S") : QStringLiteral("N"); };
    // A blank CNPJ or network name is stored as NULL. The company name needs no such step, since
    // the validation refuses a blank one.
    const auto vazioNulo = [](const QString& t) { return t.isEmpty() ? QVariant() : QVariant(t); };
    QString imagemAntes;
    for (const AdministradoraCartao& a : antes) {
        const auto fica = std::find_if(lista.begin(), lista.end(),
                                       [&](const AdministradoraCartao& x) { return x.codigo == a.codigo; });
        if (fica == lista.end()) {
            local.exec(QStringLiteral("DELETE FROM ADMINISTRADORAS_CARTAO WHERE CODIGO = ?"), {a.codigo});
            imagemAntes += imagemAdministradora(a);
        }
    }
    for (const AdministradoraCartao& a : lista) {
        const auto era = std::find_if(antes.begin(), antes.end(),
                                      [&](const AdministradoraCartao& x) { return x.codigo == a.codigo; });
        // The code comes last so that the same list of values fits both statements: it is the
        // sixth column of the INSERT and the WHERE value of the UPDATE.
        const QVariantList valores = {a.empresa,    vazioNulo(a.cnpj), sn(a.ativo),
                                      sn(a.padrao), vazioNulo(a.rede), a.codigo};
        if (era == antes.end()) {
            local.exec(QStringLiteral("INSERT INTO ADMINISTRADORAS_CARTAO (EMPRESA, CNPJ, ATIVO, PADRAO, "
                                      "NOME_REDE, CODIGO) VALUES (?, ?, ?, ?, ?, ?)"),
                       valores);
            continue;
        }
        // codigoOriginal only tracks the row on the screen and is no column of the table. Taking
        // over the stored row's value keeps it from making an otherwise equal row look changed.
        AdministradoraCartao comparada = a;
        comparada.codigoOriginal = era->codigoOriginal;
        if (comparada == *era) continue;
        local.exec(
            QStringLiteral("UPDATE ADMINISTRADORAS_CARTAO SET EMPRESA = ?, CNPJ = ?, ATIVO = ?, PADRAO = ?, "
                           "NOME_REDE = ? WHERE CODIGO = ?"),
            valores);
        imagemAntes += imagemAdministradora(*era);
    }
    // The table is read again, so both the comparison and the later image rest on what was stored
    // and not on what was sent.
    const QVector<AdministradoraCartao> depois = LeAdministradoras(local);
    if (depois == antes) return {};
    QString imagemDepois;
    for (const AdministradoraCartao& a : depois)
        imagemDepois += imagemAdministradora(a);
    // A new row has no earlier values: its code alone tells it was added.
    for (const AdministradoraCartao& a : depois)
        if (std::none_of(antes.begin(), antes.end(),
                         [&](const AdministradoraCartao& x) { return x.codigo == a.codigo; }))
            imagemAntes += QStringLiteral("CODIGO: |");
    // Adding only 005 to a table that holds 001 returns "CODIGO: |" as the earlier image and the
    // full text of 001 and 005 as the later one.
    return {imagemAntes, imagemDepois};
}

// Saves the administrators alone, outside the full Salva, with its own transaction and audit
// record. The validation comes before the transaction, so a refused list leaves nothing to undo.
// True is returned only after the commit.
bool SalvaAdministradoras(db::Connection& local, const QVector<AdministradoraCartao>& lista,
                          const QString& usuario) {
    const QVector<AdministradoraCartao> validada = ValidaAdministradoras(local, lista);
    db::Transaction transacao(local);
    const auto [antes, depois] = GravaAdministradoras(local, validada);
    if (depois.isEmpty()) {
        transacao.rollback();
        return false;
    }
    // The log routine does not pass its failures on, so the record is proved by counting: the rows
    // are counted before the call and again after it, and the commit is reached only if the number
    // grew.
    const QString contaLog = QStringLiteral("SELECT COUNT(*) FROM TLOG_CADASTRO");
    const qlonglong logsAntes = local.scalar(contaLog).toLongLong();
    db::Dataset query(local);
    db::StoredProc proc(local, QStringLiteral("PRC_PDV_INSERE_LOG_CADASTRO"));
    // The later image is passed before the earlier one, the reverse of the order in which
    // GravaAdministradoras returns them.
    GravaLogCadastro(kRotinaParametro, kTabelaAdministradoras, usuario, depois, antes, query, proc,
                     local.serverNow(), QStringLiteral("SALVAR"));
    // A change without its record is not kept.
    if (local.scalar(contaLog).toLongLong() <= logsAntes)
        throw std::runtime_error("O registro de auditoria da alteração não pôde ser gravado.");
    transacao.commit();
    return true;
}

// ---------------------------------------------------------------- the edit

EdicaoParametros::EdicaoParametros(db::Connection& local)
    : m_local(local),
      m_parametro(std::make_unique<db::Dataset>(local, QStringLiteral("select * from parametro"))),
      m_sat(std::make_unique<db::Dataset>(local, QStringLiteral("SELECT * FROM PARAMETROS_SAT"))),
      m_nfce(std::make_unique<db::Dataset>(local, QStringLiteral("SELECT * FROM PARAMETROS_NFCE"))),
      m_administradoras(std::make_unique<db::Dataset>(
          local, QStringLiteral("SELECT CODIGO,EMPRESA,CNPJ FROM ADMINISTRADORAS_CARTAO ORDER BY CODIGO"))),
      m_modPagto(std::make_unique<db::Dataset>(local, QStringLiteral("select * from ECF_MODPAGTO"))),
      // The stored verifiers stay in the database: the screen never shows them.
      m_usuarios(std::make_unique<db::Dataset>(
          local, QStringLiteral("SELECT USUNOM, USUTIP FROM USUARIOS ORDER BY USUNOM"))) {
    m_administradoras->setUpdateTable(QStringLiteral("ADMINISTRADORAS_CARTAO"), {QStringLiteral("CODIGO")});
    m_modPagto->setUpdateTable(QStringLiteral("ECF_MODPAGTO"), {QStringLiteral("COD_MODPAGTO")});
}

EdicaoParametros::~EdicaoParametros() = default;

// Loads all datasets or brings them up to date, and can be called at any time. Salva relies on it
// after a save, after finding no change and after a rollback.
void EdicaoParametros::Abre() {
    for (db::Dataset* ds : {m_parametro.get(), m_sat.get(), m_nfce.get(), m_administradoras.get(),
                            m_modPagto.get(), m_usuarios.get()}) {
        // A pending edit is given up first, so what was typed but not posted is discarded and the
        // refresh shows the stored row.
        if (ds->state() == db::Dataset::State::Edit || ds->state() == db::Dataset::State::Insert)
            ds->cancel();
        if (ds->isOpen())
            ds->refresh();
        else
            ds->open();
    }
}

// Salva falls back on this when the datasets cannot be read again after a failure: closed, they
// show nothing instead of values that were never saved.
void EdicaoParametros::Fecha() {
    for (db::Dataset* ds : {m_parametro.get(), m_sat.get(), m_nfce.get(), m_administradoras.get(),
                            m_modPagto.get(), m_usuarios.get()})
        ds->close();
}

// True when none of the open datasets has a row. Closed ones are passed over, so before Abre the
// answer is true as well.
bool EdicaoParametros::Vazio() const {
    for (db::Dataset* ds : {m_parametro.get(), m_sat.get(), m_nfce.get(), m_administradoras.get(),
                            m_modPagto.get(), m_usuarios.get()})
        if (ds->isOpen() && !ds->isEmpty()) return false;
    return true;
}

// Gives the text the screen shows for a column: blank for null and for the password verifier, the
// opened text for a secret, the display text for the rest. aplicaColunas compares the typed text
// with this same result to find what changed, so a change in formatting here also changes what
// gets written.
QString EdicaoParametros::TextoParaTela(const db::Dataset& ds, const QString& coluna) {
    if (!ds.isOpen() || ds.isEmpty() || ColunaVerificador(coluna)) return {};
    const QVariant v = ds.value(coluna);
    if (v.isNull()) return {};
    if (ColunaSegredo(coluna)) {
        const QString guardado = v.toString();
        return guardado.isEmpty() ? guardado : Segredo::abre(guardado);
    }
    return ds.displayText(coluna);
}

// Takes a snapshot of everything the screen edits. Although const, it walks the user and payment
// form datasets and leaves both cursors at the end, so a caller must not count on their position.
// The administrators come from a query of their own, because m_administradoras selects only three
// of their columns.
AlteracoesParametros EdicaoParametros::Atuais() const {
    AlteracoesParametros a;
    for (const db::Field& f : m_parametro->fields())
        a.parametro.insert(f.name, TextoParaTela(*m_parametro, f.name));
    for (const db::Field& f : m_sat->fields())
        a.sat.insert(f.name, TextoParaTela(*m_sat, f.name));
    for (const db::Field& f : m_nfce->fields())
        a.nfce.insert(f.name, TextoParaTela(*m_nfce, f.name));
    db::Dataset& u = *m_usuarios;
    for (u.first(); !u.eof(); u.next()) {
        const QString nome = u.asString(QStringLiteral("USUNOM")).trimmed();
        // Original and current name start out equal; the original keeps pointing at the stored row
        // when the name is edited. The password stays empty, meaning unchanged, and only the type
        // "G" counts as manager.
        a.usuarios.push_back({nome, nome, {}, u.asString(QStringLiteral("USUTIP")) == QLatin1String("G")});
    }
    db::Dataset& m = *m_modPagto;
    for (m.first(); !m.eof(); m.next())
        a.formas.push_back({m.asInt(QStringLiteral("COD_MODPAGTO")), m.asString(QStringLiteral("DESCRICAO")),
                            m.asString(QStringLiteral("FORMA_PAGTO_ECF"))});
    a.administradoras = LeAdministradoras(m_local);
    return a;
}

// Puts the dataset in edit and sets the columns whose text changed, without posting: Salva posts
// after it has taken the "OV" image. A table without a row, a column the table lacks or an invalid
// value is thrown as ErroCampo. The row is then still in edit, and Abre in Salva's error path
// cancels it.
void EdicaoParametros::aplicaColunas(db::Dataset& ds, const QString& tabela,
                                     const QHash<QString, QString>& textos) {
    if (ds.isEmpty())
        throw ErroCampo(tabela, {}, QStringLiteral("A tabela %1 não tem registro.").arg(tabela));
    // The types come from the schema because ValorDigitado and TamanhoDeclarado work on the
    // declared text, such as "VARCHAR(30)", with its length.
    const QVector<data::ColunaDeclarada> declaradas = ColunasDeclaradas(m_local, tabela);
    ds.edit();
    for (auto it = textos.begin(); it != textos.end(); ++it) {
        const auto c =
            std::find_if(declaradas.begin(), declaradas.end(),
                         [&](const data::ColunaDeclarada& d) { return mesmoNome(d.nome, it.key()); });
        if (c == declaradas.end())
            throw ErroCampo(tabela, it.key(), QStringLiteral("Parâmetro desconhecido: ") + it.key());
        const QString& texto = it.value();
        // Only what differs from what the screen showed is written.
        if (!ColunaVerificador(c->nome) && texto == TextoParaTela(ds, c->nome)) continue;
        try {
            // Blank means that the password stays as it is, so this screen cannot erase it.
            // Otherwise it is trimmed and put in upper case as the login delivers it: "abc1 " is
            // stored as the verifier of "ABC1". Without that step the typed password would not
            // match at the next login.
            if (ColunaVerificador(c->nome)) {
                if (texto.isEmpty()) continue;
                const QString senha = comoLogin(texto);
                data::ValorDigitado(*c, senha);
                ds.setValue(c->nome, data::CriaVerificador(senha));
                continue;
            }
            const QVariant valor = data::ValorDigitado(*c, texto);
            if (ColunaSegredo(c->nome) && !valor.isNull()) {
                // The typed text already passed its own check, but the sealed text is what the
                // column has to hold, so its size is tested as well. In a VARCHAR(100) column a
                // sealed text of 120 characters is refused and not cut, since a shortened one
                // could not be opened again. A negative n stands for a type without a declared
                // length.
                const QString selado = Segredo::sela(texto);
                if (const int n = data::TamanhoDeclarado(c->tipo); n >= 0 && selado.size() > n)
                    throw data::ErroValidacao(c->nome +
                                              QStringLiteral(" é longo demais para ser guardado cifrado."));
                ds.setValue(c->nome, selado);
                continue;
            }
            // Reached only for a text that differs from the stored one, so a folder or file that
            // has since disappeared does not block a save that changes other settings.
            if (const QString p = ProblemaCaminho(c->nome, texto); !p.isEmpty()) throw data::ErroValidacao(p);
            ds.setValue(c->nome, valor);
        } catch (const ErroCampo&) {
            // An ErroCampo already names its table and column and goes on untouched; a plain
            // ErroValidacao gets them in the next handler.
            throw;
        } catch (const data::ErroValidacao& e) {
            throw ErroCampo(tabela, c->nome, e.mensagem());
        }
    }
}

// Checks the complete user list, including the users that were not edited, before the transaction
// begins. Names are compared as the login delivers them, so " ana" and "ANA" count as a
// repetition.
void EdicaoParametros::validaUsuarios(const QVector<UsuarioTela>& usuarios) const {
    QSet<QString> nomes;
    bool gerente = false;
    for (const UsuarioTela& u : usuarios) {
        const QString nome = comoLogin(u.nome);
        if (const QString p = data::ProblemaNomeUsuario(nome); !p.isEmpty())
            throw ErroCampo(QStringLiteral("USUARIOS"), QStringLiteral("USUNOM"), p);
        if (nomes.contains(nome))
            throw ErroCampo(QStringLiteral("USUARIOS"), QStringLiteral("USUNOM"),
                            QStringLiteral("Usuário repetido: ") + nome);
        nomes.insert(nome);
        // An empty original name marks a new user, who must have a password. For a stored user a
        // blank password is accepted and means that the current one stays.
        if (u.nomeOriginal.isEmpty() && u.senhaNova.isEmpty())
            throw ErroCampo(QStringLiteral("USUARIOS"), QStringLiteral("USUSEN"),
                            QStringLiteral("Informe a senha do usuário ") + nome + QLatin1Char('.'));
        if (!u.senhaNova.isEmpty())
            if (const QString p = data::ProblemaSenha(comoLogin(u.senhaNova)); !p.isEmpty())
                throw ErroCampo(QStringLiteral("USUARIOS"), QStringLiteral("USUSEN"),
                                nome + QStringLiteral(": ") + p);
        gerente = gerente || u.gerente;
    }
    // Without a manager nobody could open this screen again.
    if (!gerente)
        throw ErroCampo(QStringLiteral("USUARIOS"), QStringLiteral("USUTIP"),
                        QStringLiteral("Mantenha ao menos um usuário Gerente."));
}

// Makes the USUARIOS table match the list and tells whether anything was written. Rows are matched
// by the original name, so a changed name is an update and keeps the stored password. The list
// must have passed validaUsuarios.
bool EdicaoParametros::gravaUsuarios(const QVector<UsuarioTela>& usuarios) {
    const QVector<UsuarioTela> antes = Atuais().usuarios;
    bool mudou = false;
    // Removals come first. If ANA is deleted and a new ANA added in the same save, the old row has
    // to be gone before the insert; the other way round, the DELETE by name would take the new row
    // as well.
    for (const UsuarioTela& a : antes) {
        const bool fica = std::any_of(usuarios.begin(), usuarios.end(),
                                      [&](const UsuarioTela& u) { return u.nomeOriginal == a.nomeOriginal; });
        if (fica) continue;
        m_local.exec(QStringLiteral("DELETE FROM USUARIOS WHERE USUNOM = ?"), {a.nomeOriginal});
        mudou = true;
    }
    for (const UsuarioTela& u : usuarios) {
        const QString nome = comoLogin(u.nome);
        const QString tipo = u.gerente ? QStringLiteral("G") : QStringLiteral("C");
        // Null when no password was typed. In the UPDATE below, COALESCE then falls back on the
        // stored USUSEN. An INSERT does not meet the null, because validaUsuarios demands a
        // password for new users.
        const QVariant verificador =
            u.senhaNova.isEmpty() ? QVariant() : QVariant(data::CriaVerificador(comoLogin(u.senhaNova)));
        if (u.nomeOriginal.isEmpty()) {
            m_local.exec(QStringLiteral("INSERT INTO USUARIOS (USUNOM, USUSEN, USUTIP) VALUES (?, ?, ?)"),
                         {nome, verificador, tipo});
            mudou = true;
            continue;
        }
        const auto a = std::find_if(antes.begin(), antes.end(),
                                    [&](const UsuarioTela& x) { return x.nomeOriginal == u.nomeOriginal; });
        // The user is on the screen but no longer in the table. The error makes Salva undo the
        // whole save.
        if (a == antes.end())
            throw ErroCampo(QStringLiteral("USUARIOS"), QStringLiteral("USUNOM"),
                            QStringLiteral("Usuário não encontrado: ") + u.nomeOriginal);
        // The name was put in upper case, so a stored "ana" differs from "ANA" and is rewritten
        // even if nobody edited it.
        if (nome == a->nome && u.gerente == a->gerente && u.senhaNova.isEmpty()) continue;
        m_local.exec(
            QStringLiteral("UPDATE USUARIOS SET USUNOM = ?, USUTIP = ?, USUSEN = COALESCE(?, USUSEN) "
                           "WHERE USUNOM = ?"),
            {nome, tipo, verificador, u.nomeOriginal});
        mudou = true;
    }
    return mudou;
}

// Updates only the FORMA_PAGTO_ECF text of payment forms that already exist; it neither adds nor
// removes any. The text is checked against a fixed VARCHAR(30) and not against the schema's type.
bool EdicaoParametros::gravaFormas(const QVector<FormaPagtoTela>& formas) {
    const QVector<FormaPagtoTela> antes = Atuais().formas;
    const data::ColunaDeclarada coluna{QStringLiteral("FORMA_PAGTO_ECF"), QStringLiteral("VARCHAR(30)")};
    bool mudou = false;
    for (const FormaPagtoTela& f : formas) {
        const auto a = std::find_if(antes.begin(), antes.end(),
                                    [&](const FormaPagtoTela& x) { return x.codigo == f.codigo; });
        // A code that is not in the table is passed over in silence, and an unchanged text causes
        // no write, so the result stays false unless something differs.
        if (a == antes.end() || a->formaEcf == f.formaEcf) continue;
        QVariant valor;
        try {
            valor = data::ValorDigitado(coluna, f.formaEcf);
        } catch (const data::ErroValidacao& e) {
            throw ErroCampo(QStringLiteral("ECF_MODPAGTO"), coluna.nome,
                            a->descricao + QStringLiteral(": ") + e.mensagem());
        }
        m_local.exec(QStringLiteral("UPDATE ECF_MODPAGTO SET FORMA_PAGTO_ECF = ? WHERE COD_MODPAGTO = ?"),
                     {valor, f.codigo});
        mudou = true;
    }
    return mudou;
}

// Saves everything as one unit. The rules that need no write come first, then one transaction
// covers the changes, their images and the audit records. Any failure after that point rolls the
// lot back and is thrown on to the caller. SemAlteracao tells that nothing was kept and no record
// was made. avisos may be null; its messages do not stop the save.
EdicaoParametros::Resultado EdicaoParametros::Salva(const AlteracoesParametros& a, const QString& usuario,
                                                    QStringList* avisos) {
    // The change set may leave out columns. This looks for the new text first and falls back on
    // the one on file, so the rules below judge the row as it will stand after the save.
    const auto texto = [&](const QHash<QString, QString>& h, const db::Dataset& ds, const char* coluna) {
        for (auto it = h.begin(); it != h.end(); ++it)
            if (mesmoNome(it.key(), QLatin1String(coluna))) return it.value().trimmed();
        return TextoParaTela(ds, QString::fromLatin1(coluna)).trimmed();
    };
    // A seller code of "0" counts as none, just like a blank one.
    const QString vendedor = texto(a.parametro, *m_parametro, "VendPdr");
    if (texto(a.parametro, *m_parametro, "VDRPADRAO_CONVENIO") == QLatin1String("S") &&
        (vendedor.isEmpty() || vendedor == QLatin1String("0")))
        throw ErroCampo(QStringLiteral("PARAMETRO"), QStringLiteral("VendPdr"),
                        QStringLiteral("Informe o vendedor padrão!"));
    const QString intervalo = texto(a.parametro, *m_parametro, "PARTIMEOUTCAPMON");
    bool ok = false;
    // Blank is allowed and counts as 0 seconds. For other texts toInt sets ok to false when they
    // are not a whole number, so "abc" is refused, as are -1 and 86401, while 86400, which is 24
    // times 3600, still passes.
    const int segundos = intervalo.isEmpty() ? 0 : intervalo.toInt(&ok);
    // The menu timer runs every so many seconds: up to one day.
    if (!intervalo.isEmpty() && (!ok || segundos < 0 || segundos > 86400))
        throw ErroCampo(QStringLiteral("PARAMETRO"), QStringLiteral("PARTIMEOUTCAPMON"),
                        QStringLiteral("Tempo de Execução: informe de 0 a 86400 segundos."));
    // Only a warning: automatic integration without an interval is still saved.
    if (texto(a.parametro, *m_parametro, "INTEGRACAO_PDV_AUTOMATICA") == QLatin1String("S") &&
        segundos == 0 && avisos)
        avisos->append(QStringLiteral("Informe o tempo de execução da integração automática!"));
    validaUsuarios(a.usuarios);
    // Without a list the administrators are left untouched, which is different from an empty list,
    // where every stored one counts as removed.
    const std::optional<QVector<AdministradoraCartao>> administradoras =
        a.administradoras ? std::optional(ValidaAdministradoras(m_local, *a.administradoras)) : std::nullopt;
    // Builds the NFC-e row as it will be, laying the typed texts over those on file. An existing
    // key is reused whatever its case; inserting a second spelling would leave two entries, and
    // valorDe might then pick the old one.
    const QHash<QString, QString> nfceAntes = Atuais().nfce;
    QHash<QString, QString> nfceDepois = nfceAntes;
    for (auto it = a.nfce.begin(); it != a.nfce.end(); ++it) {
        const QString coluna = chaveDe(nfceDepois, it.key());
        nfceDepois.insert(coluna.isEmpty() ? it.key() : coluna, it.value());
    }

    db::Transaction transacao(m_local);
    try {
        // These two calls put their rows in edit even when no column was sent, which is why both
        // can be posted below without a test. The NFC-e row is touched only if texts came for it,
        // so its state is tested before each use.
        aplicaColunas(*m_parametro, QStringLiteral("PARAMETRO"), a.parametro);
        aplicaColunas(*m_sat, QStringLiteral("PARAMETROS_SAT"), a.sat);
        if (!a.nfce.isEmpty()) aplicaColunas(*m_nfce, QStringLiteral("PARAMETROS_NFCE"), a.nfce);
        ValidaParametrosNFCe(m_local, nfceAntes, nfceDepois);
        // This image and the ones for SAT and NFC-e are taken while the rows are in edit, before
        // post, because they tell the earlier values. An empty one is read as a row without
        // changes.
        const QString antesParametro = imagem(*m_parametro, "OV");
        const auto [antesAdministradoras, depoisAdministradoras] =
            administradoras ? GravaAdministradoras(m_local, *administradoras) : std::pair<QString, QString>();
        const QString antesSat = imagem(*m_sat, "OV");
        const QString antesNfce =
            m_nfce->state() == db::Dataset::State::Edit ? imagem(*m_nfce, "OV") : QString();
        const bool usuarios = gravaUsuarios(a.usuarios);
        const bool formas = gravaFormas(a.formas);
        if (antesParametro.isEmpty() && depoisAdministradoras.isEmpty() && antesSat.isEmpty() &&
            antesNfce.isEmpty() && !usuarios && !formas) {
            // Even without changes the rows were put in edit above; Abre cancels that, so the
            // screen is back on the stored rows.
            transacao.rollback();
            Abre();
            return Resultado::SemAlteracao;
        }

        m_parametro->post();
        m_sat->post();
        if (m_nfce->state() == db::Dataset::State::Edit) m_nfce->post();
        // Reading again after the posts makes the "VA" images below show the rows as they were
        // stored.
        Abre();

        const QString contaLog = QStringLiteral("SELECT COUNT(*) FROM TLOG_CADASTRO");
        // PDV_PARAM, the administrators and the SAT row make three records on each save, and a
        // changed NFC-e row a fourth. With 40 rows here, the count after the log calls must reach
        // 43, or 44 with NFC-e.
        const qlonglong logsAntes = m_local.scalar(contaLog).toLongLong();
        // One reading of the clock serves all records of this save, so they carry the same time
        // and can be recognised as belonging together.
        const QDateTime quando = m_local.serverNow();
        db::Dataset query(m_local);
        db::StoredProc proc(m_local, QStringLiteral("PRC_PDV_INSERE_LOG_CADASTRO"));
        const QString acao = QStringLiteral("SALVAR");
        GravaLogCadastro(kRotinaParametro, QStringLiteral("PDV_PARAM"), usuario, imagem(*m_parametro, "VA"),
                         antesParametro, query, proc, quando, acao);
        // When the administrators did not change there is no later image, so the rows now in the
        // table are used. The record is written all the same, with an empty earlier image.
        QString imagemAdministradoras = depoisAdministradoras;
        if (imagemAdministradoras.isEmpty())
            for (const AdministradoraCartao& adm : LeAdministradoras(m_local))
                imagemAdministradoras += imagemAdministradora(adm);
        GravaLogCadastro(kRotinaParametro, kTabelaAdministradoras, usuario, imagemAdministradoras,
                         antesAdministradoras, query, proc, quando, acao);
        GravaLogCadastro(kRotinaParametro, QStringLiteral("PARAMETROS_SAT"), usuario, imagem(*m_sat, "VA"),
                         antesSat, query, proc, quando, acao);
        // The NFC-e row has its record only when it changed.
        if (!antesNfce.isEmpty())
            GravaLogCadastro(kRotinaParametro, QStringLiteral("PARAMETROS_NFCE"), usuario,
                             imagem(*m_nfce, "VA"), antesNfce, query, proc, quando, acao);
        // The log routine reports its own failure and goes on; a change
        // without its record is not kept.
        if (m_local.scalar(contaLog).toLongLong() < logsAntes + (antesNfce.isEmpty() ? 3 : 4))
            throw std::runtime_error("O registro de auditoria das alterações não pôde ser gravado.");
        transacao.commit();
    } catch (...) {
        // Undone before the datasets are read again, or Abre would load the values that are about
        // to be discarded.
        transacao.rollback();
        // The datasets take back what the database holds.
        try {
            Abre();
        } catch (const std::exception&) {
            // The failure of the second reading is dropped on purpose: the first error is the one
            // that tells why the save failed, and the throw below passes that one on.
            Fecha();
        }
        throw;
    }
    return Resultado::Gravado;
}

} // namespace kpdv::shell
