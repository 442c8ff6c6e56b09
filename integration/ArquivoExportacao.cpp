/*
 * Builds and saves the fixed-width text files of exported sales. The layout functions give the
 * columns of the sale and item records, LinhasDasVendas walks the sales and their items to make
 * the lines, TextoArquivo turns them into bytes and GravaArquivo puts these on disk. LeDestino and
 * NomeArquivoExportacao supply the path. Failures travel as exceptions, which MotivoDoErro turns
 * into text. The layouts are built once and shared, while the simulated disk limit is a global
 * that every GravaArquivo call reads.
 */
#include "integration/ArquivoExportacao.h"

#include "foundation/BiblioPDV.h"
#include "platform/core/Cp1252.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/Error.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <atomic>

namespace kpdv::integration {

namespace {

// Byte limit that GravaArquivo obeys; a negative value turns it off. With a limit of 10, a file of
// 10 bytes is written and one of 11 fails.
std::atomic<qint64> g_discoCheio{-1};

CampoLeiaute id(const QString& tipo) {
    return {QStringLiteral("ID"),     1, 3,
            TipoCampo::Identificador, 0, QStringLiteral("Ident. Registro (%1)").arg(tipo)};
}
// The width given excludes the extra column that a number with decimals takes. VENDIN, declared at
// 18 with width 15 and 2 decimals, fills 16 columns, 18 to 33; VENNUM, without decimals, keeps its
// 10 columns, 5 to 14.
CampoLeiaute n(const char* nome, int inicio, int largura, int casas, const char* descricao = "") {
    return {QString::fromLatin1(nome), inicio, largura + (casas > 0 ? 1 : 0),
            TipoCampo::Numero,         casas,  QString::fromUtf8(descricao)};
}
CampoLeiaute a(const char* nome, int inicio, int largura, const char* descricao = "") {
    return {QString::fromLatin1(nome), inicio, largura, TipoCampo::Texto, 0, QString::fromUtf8(descricao)};
}
CampoLeiaute data(const char* nome, int inicio, const char* descricao = "") {
    return {QString::fromLatin1(nome), inicio, 10, TipoCampo::Data, 0, QString::fromUtf8(descricao)};
}
CampoLeiaute dataHora(const char* nome, int inicio, const char* descricao = "") {
    return {QString::fromLatin1(nome), inicio, 19, TipoCampo::DataHora, 0, QString::fromUtf8(descricao)};
}

} // namespace

// Start columns count from 1 and one column stays free between neighbours: VENNUM ends at 14 and
// VENATUFLG starts at 16. Widening a field means moving all that follow it, here and in the
// remittance layout that extends this one.
const Leiaute& LeiauteVendaMovimento() {
    static const Leiaute l = {
        id(QStringLiteral("VDA")),
        n("VENNUM", 5, 10, 0, "Número da Venda"),
        a("VENATUFLG", 16, 1, "Flag de Atualização"),
        n("VENDIN", 18, 15, 2, "Venda em Dinheiro"),
        n("VENCHE", 35, 15, 2, "Venda em Cheque"),
        n("VENCAR", 52, 15, 2, "Venda em Cartão"),
        n("VENTIC", 69, 15, 2, "Venda em Ticket"),
        n("VENCNV", 86, 15, 2, "Venda em Convênio"),
        dataHora("VENDAT", 103, "Data e Hora da Venda"),
        a("VENGERCR", 123, 1, "Gera Contas a Receber"),
        n("CLICOD", 125, 10, 0, "Código do Cliente"),
        n("VDRCOD", 136, 10, 0, "Código do Vendedor"),
        n("VENDSC", 147, 15, 2, "Vlr.Desconto Total"),
        data("VENDATVCT", 164, "Data de Vencimento"),
        n("VENCPG", 175, 10, 0, "Condição de Pagamento"),
        n("VENCMS", 186, 15, 2, "Vlr.Comissão Total"),
        n("VENTRC", 203, 15, 2, "Vlr.Troco Total"),
        n("VENDSCINC", 220, 15, 2, "Vlr.Desconto Incond."),
        a("VENUSU", 237, 40, "Usuário"),
        n("PARCODCAIXA", 278, 10, 0, "Código do Caixa"),
    };
    return l;
}

const Leiaute& LeiauteItemMovimento() {
    static const Leiaute l = {
        id(QStringLiteral("MOV")),
        n("MOVNUM", 5, 10, 0, "Número do Movimento"),
        n("MOVITE", 16, 10, 0, "Item"),
        data("MOVDAT", 27, "Data do Movimento"),
        n("MOVPRO", 38, 10, 0, "Código Interno Produto"),
        n("MOVQTD", 49, 15, 3, "Qtd. Movimento"),
        n("MOVVEN", 66, 15, 2, "Vlr.Venda Unit."),
        a("MOVUSU", 83, 15, "Usuário"),
        a("MOVATUFLG", 99, 1, "Flag de Atualização"),
        n("MOVCUSTO", 101, 15, 2, "Vlr.Custo Unit."),
        n("MOVDESC", 118, 15, 2, "Vlr.Desconto Unit."),
        n("MOVCMS", 135, 15, 2, "Vlr.Comissão Produto"),
        a("PROUND", 152, 3, "Unidade do Produto"),
        n("MOVALIQ", 156, 15, 2),
        n("MOVREDICM", 173, 15, 2),
    };
    return l;
}

const Leiaute& LeiauteVendaRemessa() {
    static const Leiaute l = [] {
        // Works on a copy, so the movement layout keeps its own fields. The additions start at 289
        // because PARCODCAIXA ends at 287 and one column stays free.
        Leiaute r = LeiauteVendaMovimento();
        r << a("VENCFE_IDE_NSERIESAT", 289, 20) << a("VENCFE_IDE_NCFE", 310, 6)
          << a("VENCFE_DEST_CNPJCPF", 317, 14) << a("VENCFE_INFCFE_ID", 332, 44);
        return r;
    }();
    return l;
}

const Leiaute& LeiauteItemRemessa() {
    static const Leiaute l = [] {
        Leiaute r = LeiauteItemMovimento();
        // Cost and commission come from the product, not the item.
        for (CampoLeiaute& c : r) {
            // Only the field name changes; position, width and decimals stay those of the movement
            // layout. The name tells valorItem which value is wanted, so a callback for this
            // layout must know the PROVR names.
            if (c.nome == QLatin1String("MOVCUSTO")) c.nome = QStringLiteral("PROVRCUSTO");
            if (c.nome == QLatin1String("MOVCMS")) c.nome = QStringLiteral("PROVRCMS");
        }
        r << a("MOVCST_ICMS", 190, 3) << n("MOVCFE_DET_ICMS_VICMS", 194, 9, 2)
          << n("MOVCFE_DET_VPROD", 205, 9, 2) << a("MOVCST_PIS", 216, 2) << n("MOVALIQ_PIS", 219, 9, 4)
          << n("MOVCFE_DET_PIS_VPIS", 230, 9, 2) << a("MOVCST_COFINS", 241, 2)
          << n("MOVALIQ_COFINS", 244, 9, 4) << n("MOVCFE_DET_COFINS_VCOFINS", 255, 9, 2)
          << a("MOVCST_IPI", 266, 2) << n("MOVALIQ_IPI", 269, 9, 4) << n("MOVFATOR_QTD_TRIB", 280, 9, 3)
          << n("MOVVLR_IPI_PAUTA", 291, 9, 4) << a("MOVORIGEM_MERC", 302, 1) << a("MOVCFOP", 304, 4);
        return r;
    }();
    return l;
}

DestinoExportacao LeDestino(db::Connection& local) {
    db::Connection& c = local;
    const QVariant pasta = c.scalar(QStringLiteral("SELECT PARDIRGERMOV FROM PARAMETRO LIMIT 1"));
    // A null value converts to an empty folder or to register 0. NomeArquivoExportacao refuses the
    // empty folder but accepts the zero.
    const QVariant caixa = c.scalar(QStringLiteral("SELECT PARCODCAIXA FROM PARAMETRO LIMIT 1"));
    return {pasta.toString(), caixa.toInt()};
}

bool PastaSemSeparador(const QString& pasta) {
    return !pasta.endsWith(u'/');
}

QString NomeArquivoExportacao(const QString& pasta, const QDate& dia, int caixa) {
    // The trim serves this test only; the folder is then used as stored. For "/mov", 5 March 2024
    // and register 2 the result is "/mov/05032024-2.TXT", and "/mov/" gives the same path.
    if (pasta.trimmed().isEmpty())
        throw ErroExportacao(
            QStringLiteral("O diretório de geração do movimento (PARDIRGERMOV) não foi informado."));
    const QString base = PastaSemSeparador(pasta) ? pasta + u'/' : pasta;
    return base + dia.toString(QStringLiteral("ddMMyyyy")) + QStringLiteral("-%1.TXT").arg(caixa);
}

QStringList LinhasDasVendas(db::Dataset& vendas, db::Dataset& itens, const Leiaute& venda,
                            const Leiaute& item, const ValorCampo& valorVenda, const ValorCampo& valorItem,
                            ResultadoExportacao& r) {
    QStringList linhas;
    // Starts at the current row of vendas, without going back to the first, and leaves it at the
    // end. The callbacks receive only the field, so they must take the value from the row each
    // dataset stands on.
    for (; !vendas.eof(); vendas.next()) {
        const int numero = vendas.asInt(QStringLiteral("VENNUM"));
        try {
            linhas << MontaRegistro(venda, QStringLiteral("VDA"), valorVenda);
            // The item query depends on the sale number, so it is closed, given the new parameter
            // and reopened for each sale.
            itens.close();
            itens.setParam(QStringLiteral("venda"), numero);
            itens.open();
            for (; !itens.eof(); itens.next()) {
                linhas << MontaRegistro(item, QStringLiteral("MOV"), valorItem);
                ++r.itens;
            }
        } catch (const ErroLeiaute& e) {
            throw ErroExportacao(QStringLiteral("Venda %1: %2").arg(numero).arg(e.mensagem));
        }
        // Reached only when the sale and all its items fitted; after an exception r may hold items
        // of a sale that was not counted.
        ++r.vendas;
    }
    return linhas;
}

QByteArray TextoArquivo(const QStringList& linhas) {
    QByteArray bytes;
    for (const QString& linha : linhas)
        bytes += toCp1252(linha) + "\r\n";
    return bytes;
}

void GravaArquivo(const QString& caminho, const QByteArray& bytes) {
    const QFileInfo info(caminho);
    const QString pasta = info.absolutePath();
    if (!QFileInfo(pasta).isDir()) throw ErroExportacao(QStringLiteral("A pasta %1 não existe.").arg(pasta));
    const auto falha = [&](const QString& motivo) {
        return ErroExportacao(
            QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(caminho, motivo));
    };
    // Bytes go to a temporary file until commit puts it in place of the old one, so each exit
    // before commit leaves the old file as it was.
    QSaveFile arquivo(caminho);
    if (!arquivo.open(QIODevice::WriteOnly)) throw falha(arquivo.errorString());
    const qint64 limite = g_discoCheio.load();
    if (limite >= 0 && bytes.size() > limite) {
        arquivo.write(bytes.first(limite));
        arquivo.cancelWriting();
        throw falha(QStringLiteral("Não há espaço disponível no dispositivo"));
    }
    if (arquivo.write(bytes) != bytes.size()) {
        // The text is copied first because cancelWriting sets an error message of its own.
        const QString motivo = arquivo.errorString();
        arquivo.cancelWriting();
        throw falha(motivo);
    }
    if (!arquivo.commit()) throw falha(arquivo.errorString());
}

QString MotivoDoErro(const std::exception& e) {
    // These types carry their message as a QString, so they are tried before what(), which is read
    // as UTF-8.
    if (const auto* x = dynamic_cast<const ErroExportacao*>(&e)) return x->mensagem;
    if (const auto* x = dynamic_cast<const ErroLeiaute*>(&e)) return x->mensagem;
    if (const auto* x = dynamic_cast<const db::Error*>(&e)) return x->message();
    return QString::fromUtf8(e.what());
}

void RegistraLog(const QString& linha) {
    // A log that cannot be saved must not turn a finished export into a failed one, so
    // LogGeralError stops here; other exceptions still reach the caller.
    AdicionaLogGeral(true, linha);
    try {
        GravaLogGeral();
    } catch (const LogGeralError&) {
        // Kept pending: the next save writes it.
    }
}

void SimulaDiscoCheio(qint64 bytes) {
    g_discoCheio.store(bytes);
}

} // namespace kpdv::integration
