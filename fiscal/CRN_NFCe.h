#pragma once

// The NFC-e implementation of EmissorFiscal: the sale's document built from
// the same model as the CF-e, signed with the store's A1 certificate and
// authorised online by the state's web services; its answer stored with the
// rows the CF-e path writes, so posting, exports and reports read one source.
//
// Never twice: the number is reserved and the sale's VENDA_NFCE row written
// (PREPARADA) in one transaction; the signed document is kept and the row
// marked ENVIADA before anything is sent. A row left ENVIADA (kill, time-out,
// failed store) is settled by querying the key and, when the state never got
// it, by sending the same signed document again: a sale never gets a second
// number while the first may exist.
//
// Offline contingency: when the online authorisation gets no answer or the
// service is paused, the online attempt is kept (TENTATIVA_NFCE) to be
// settled later and the sale is issued at once offline (tpEmis 9) with a
// new number: signed, stored (CONTINGENCIA), the shared rows written and
// the receipt printed. While offline documents wait or a contingency is in
// course, sales go offline directly unless a status probe (at most once a
// minute) finds the service back; then the queue is transmitted first.

#include "fiscal/EmissorFiscal.h"
#include "fiscal/FilaNFCe.h"
#include "fiscal/ParametrosNFCe.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kpdv::db {
class Connection;
}
namespace kpdv::nfce {
class AutorizadorNFCe;
class CertificadoA1;
class NFCe;
struct Resultado;
} // namespace kpdv::nfce

namespace kpdv::fiscal {

class CRN_NFCe : public EmissorFiscal {
public:
    // `vendas`: the local database; PARAMETROS_NFCE is read on first use.
    explicit CRN_NFCe(db::Connection& vendas);
    ~CRN_NFCe() override;

    QString EmiteVenda(int vennum) override;
    // The cStat of the last answer (100 authorised), 0 before one.
    int UltimoCodigoRetorno() const override { return m_codigo; }
    QString UltimaMensagemRetorno() const override { return m_mensagem; }
    bool UltimaVendaEmitida() const override { return m_emitida; }
    // "NFe" + the 44-character key.
    QString UltimaChave() const override { return m_chave; }
    void ImprimeUltimoDocumento() override;
    int VendaPendente() override;
    QString RecuperaPendente() override;
    bool VerificaUltimaVenda() override;
    bool VerificaPastas() override;
    void ReimprimeUltimaVenda() override;
    QString CancelaUltimaVenda(const QString& usuario, int pedidoVinculado, bool confirma) override;

    void setRemoveVinculoPedido(std::function<void(int pedido)> f) { m_removeVinculo = std::move(f); }
    void setExibeXml(std::function<void(const QString& xml, const QString& visualizador)> f) {
        m_exibeXml = std::move(f);
    }
    // Where receipts go instead of IMP_IMPRESSORA; empty: the setting.
    void setDestinoExtrato(const QString& destino) { m_destinoExtrato = destino; }

    // After a 656, no request before this moment (invalid: none pending),
    // as stored, so a restart keeps it.
    QDateTime RetidoAte();

    // The offline documents in sale order, then the online attempts left
    // to settle. One request per document; nothing after a 656, a paused
    // service or a lost answer. Throws ErroEmissao for incomplete settings.
    ResultadoFila TransmiteFila();

private:
    struct Linha;
    struct Contingencia;
    void prepara();
    nfce::NFCe monta(int vennum, const QDateTime& dhEmi, const QString& cNF, int numero,
                     const Contingencia* contingencia = nullptr);
    QString conclui(int vennum, const nfce::NFCe& nota, const nfce::Resultado& r);
    QString armazena(int vennum, const nfce::NFCe& nota, const nfce::Resultado& r);
    void imprime(bool cancelamento, int vias = 1);
    // The sale's number (its own again when `reaproveita`) and its row
    // PREPARADA, in one transaction; `guardaTentativa` first keeps the
    // document the row had as an attempt to settle. `c`: offline.
    nfce::NFCe reserva(int vennum, const Linha& linha, bool reaproveita, bool guardaTentativa,
                       const QDateTime& dhEmi, const Contingencia* c);
    // Whether this sale goes offline without an online try.
    bool emContingencia();
    Contingencia contingencia(const QString& motivoSeComeca);
    QString emiteOffline(int vennum, const Linha& linha, bool guardaTentativa, const QString& motivo);
    void transmite(int vennum, ResultadoFila& fila);
    void resolveTentativa(qint64 id, ResultadoFila& fila);
    // A failed send that stops the queue: no further request this time.
    static bool interrompe(const nfce::Resultado& r);

    db::Connection& m_db;
    std::optional<ParametrosNFCe> m_parametros;
    std::unique_ptr<nfce::CertificadoA1> m_certificado;
    std::unique_ptr<nfce::AutorizadorNFCe> m_autorizador;
    int m_codigo = 0;
    bool m_emitida = false;
    QString m_mensagem;
    QString m_chave;
    QByteArray m_procNFe;       // the last document issued or loaded
    QByteArray m_procEventoNFe; // its cancellation, when loaded
    int m_vennumDocumento = 0;  // the sale of m_procNFe (its card slips print with it)
    QString m_destinoExtrato;
    int m_respostas = 0; // answers from the state in the current pass
    std::function<void(int)> m_removeVinculo;
    std::function<void(const QString&, const QString&)> m_exibeXml;
};

// The A1 certificate of the settings. Throws std::runtime_error naming the
// file (never the password).
nfce::CertificadoA1 AbreCertificadoNFCe(const ParametrosNFCe& p);

// Writes the procInutNFe of a voided range into the XML folder and returns
// its path. Throws std::runtime_error naming the file.
QString GravaProcInutNFe(const ParametrosNFCe& p, int serie, int de, int ate, int ano,
                         const QByteArray& procInutNFe);

// tillfront-admin: the emitter of the path NFCE_EMISSAO chooses, over the
// program folder's local database (KestroPdv.udl), owning what it stands on.
// Throws std::runtime_error naming what is missing.
std::unique_ptr<EmissorFiscal> AbreEmissor(const QString& pastaPrograma);

} // namespace kpdv::fiscal
