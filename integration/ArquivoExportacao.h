#pragma once

#include "foundation/Leiaute.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

namespace kpdv::db {
class Connection;
class Dataset;
} // namespace kpdv::db

namespace kpdv::integration {

// The records of the export files. The movement file and the remittance file
// share their first fields; the remittance adds the CF-e and tax data.
const Leiaute& LeiauteVendaMovimento();
const Leiaute& LeiauteItemMovimento();
const Leiaute& LeiauteVendaRemessa();
const Leiaute& LeiauteItemRemessa();

// Why an export wrote nothing: the previous file, if any, is untouched.
class ErroExportacao : public std::runtime_error {
public:
    explicit ErroExportacao(const QString& m) : std::runtime_error(m.toStdString()), mensagem(m) {}
    QString mensagem;
};

struct ResultadoExportacao {
    bool semVendas = false; // nothing to write: no file was created or replaced
    QString arquivo;
    int vendas = 0;
    int itens = 0;
};

// Where the files go (PARDIRGERMOV, PARCODCAIXA).
struct DestinoExportacao {
    QString pasta; // as stored
    int caixa = 0;
};
DestinoExportacao LeDestino(db::Connection& local);

// "<pasta>ddmmyyyy-<caixa>.TXT". A folder stored without its closing
// separator still names the folder (not a prefix beside it).
QString NomeArquivoExportacao(const QString& pasta, const QDate& dia, int caixa);
bool PastaSemSeparador(const QString& pasta);

// The lines of a file: for each sale of the open `vendas`, its VDA record,
// then one MOV record per row of `itens` (opened with :venda = VENNUM). Each
// field's value comes from `valorVenda` / `valorItem`; a value that does not
// fit names its sale in the ErroExportacao.
using ValorCampo = std::function<QVariant(const CampoLeiaute&)>;
QStringList LinhasDasVendas(db::Dataset& vendas, db::Dataset& itens, const Leiaute& venda,
                            const Leiaute& item, const ValorCampo& valorVenda, const ValorCampo& valorItem,
                            ResultadoExportacao& r);

// The file's bytes: Windows-1252, each line ended by CR LF.
QByteArray TextoArquivo(const QStringList& linhas);

// Replaces `caminho` with `bytes` at once: a temporary file in the same folder
// renamed over the old one when complete. On any error the old file stays and
// ErroExportacao tells why.
void GravaArquivo(const QString& caminho, const QByteArray& bytes);

// The text of an error for the user and the log.
QString MotivoDoErro(const std::exception& e);
// A framed line in the general log, written out at once; when the log cannot
// be written the line stays pending for the next save.
void RegistraLog(const QString& linha);

// Tests: writes fail as on a full disk once `bytes` bytes went out (-1: off).
void SimulaDiscoCheio(qint64 bytes);

} // namespace kpdv::integration
