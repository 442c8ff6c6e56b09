#pragma once

// The SAT implementation of EmissorFiscal: the CF-e of a sale built from the
// local database, sent through the SAT component, its answer stored; the
// pending-sale checks, the cancellation of the last coupon and the reprint.
// No widgets: boxes go through the Prompt, viewers and the back-office link
// through hooks.
//
// Never twice: before a sale reaches the device a row of VENDA_CFE_ENVIO
// records it, then the device's session number, then the device's answer;
// the answer is stored and the row removed in one transaction. A row left by
// a kill, a time-out or a failed store is settled from the kept answer or
// through ConsultarNumeroSessao, never by sending the sale again.

#include "fiscal/ComponenteSAT.h"
#include "fiscal/EmissorFiscal.h"
#include "fiscal/nfce/NFCe.h"
#include "platform/core/Decimal.h"

#include <QString>

#include <functional>
#include <memory>

namespace kpdv::db {
class Connection;
class Dataset;
} // namespace kpdv::db

namespace kpdv::fiscal {

class CRN_SAT : public EmissorFiscal {
public:
    // `vendas`: the local database; `sat`: the component (configured from
    // PARAMETROS_SAT by each operation).
    CRN_SAT(db::Connection& vendas, ComponenteSAT& sat);
    ~CRN_SAT() override;

    QString EmiteVenda(int vennum) override;
    int UltimoCodigoRetorno() const override { return m_codigo; }
    QString UltimaMensagemRetorno() const override { return m_mensagem; }
    QString UltimaChave() const override { return m_chave; }
    void ImprimeUltimoDocumento() override;
    int VendaPendente() override;
    QString RecuperaPendente() override;
    bool VerificaUltimaVenda() override;
    bool VerificaPastas() override;
    void ReimprimeUltimaVenda() override;
    QString CancelaUltimaVenda(const QString& usuario, int pedidoVinculado, bool confirma) override;

    // Hooks. The back-office order link removal after a cancellation (its
    // failure is logged, the cancellation stands); the XML viewers of the menu.
    void setRemoveVinculoPedido(std::function<void(int pedido)> f) { m_removeVinculo = std::move(f); }
    void setExibeXml(std::function<void(const QString& xml, const QString& visualizador)> f) {
        m_exibeXml = std::move(f);
    }
    // Where receipts go instead of IMP_IMPRESSORA (benchmarks, demo); empty:
    // the setting.
    void setDestinoExtrato(const QString& destino) { m_destinoExtrato = destino; }

    // The routines behind the interface.
    // The data-entry XML of a sale into the component's dadosVenda; false
    // when the procedure returns no item. Throws ErroEmissao for a buyer
    // document that is neither a CPF nor a CNPJ.
    bool GeraCFe(int vennum);
    // VENDA_CFE and MOVIMENTO_CFE of the component's CF-e, one transaction.
    QString GravaVendaCFe(int vennum);
    QString ChaveUltimaVendaAceita(const QString& status);
    QString ArquivoXMLDaChave(const QString& chave);
    int VendaDaChave(const QString& chave);
    bool CancelaCFe(int vennum, int pedidoVinculado, const QString& caminho, const QString& usuario);

private:
    struct Envio;
    QString concluiEnvio(int vennum, const sat::RespostaSAT& resposta);
    QString armazena(int vennum, const sat::RespostaSAT& resposta);
    // The answer of the sale's session; none when no session reached the device.
    std::optional<sat::RespostaSAT> consultaSessao(const Envio& envio);
    void gravaLinhasCFe(int vennum);
    bool registraCancelamento(int vennum, int pedidoVinculado, const QString& usuario,
                              const sat::RespostaSAT& resposta);
    void imprime(bool cancelamento);
    void exibe(const QString& xml, const QString& visualizador);

    db::Connection& m_db;
    ComponenteSAT& m_sat;
    int m_codigo = 0;
    QString m_mensagem;
    QString m_chave;
    std::optional<sat::CFeCanc> m_cancelamento; // the last cancellation issued or loaded
    QString m_destinoExtrato;
    std::function<void(int)> m_removeVinculo;
    std::function<void(const QString&, const QString&)> m_exibeXml;
};

// The rate to declare: rate less the base reduction when the flag is "S",
// kept with its decimals (4.5 stays 4.5).
Decimal AliquotaEfetiva(const QString& flag, const Decimal& reducao, const Decimal& aliquota);
// The key with a blank after every fourth character.
QString FormataChave(const QString& chave);
// A buyer document without its punctuation, upper case: 11 digits (CPF) or
// 14 characters (CNPJ; letters only in its first 12, as the alphanumeric CNPJ
// has them, which only the NFC-e carries); empty for an empty one; throws
// ErroEmissao for anything else.
QString DocumentoComprador(const QString& documento);

// The sale's buyer, items and payments in the CF-e data-entry model, without
// the header (`cRegTrib` 0 Simples Nacional, 1 normal regime); both fiscal
// documents are built from it. Empty when the sale has no item. Throws
// ErroEmissao for a buyer document that is neither a CPF nor a CNPJ.
std::optional<sat::CFe> MontaVendaFiscal(db::Connection& conexao, int vennum, int cRegTrib);
// The IBS/CBS class of each item of the sale, from its product record, in
// the order MontaVendaFiscal numbered them (call it after that); a product
// no longer on file takes the default class.
QList<nfce::ClasseIBSCBS> ClassesIBSCBS(db::Connection& conexao, int vennum);
// The VENDA_CFE and MOVIMENTO_CFE rows of an issued document through the
// local procedures, in the caller's transaction: `id` and `serie` as the
// rows carry them, the rest from the issued model.
void GravaLinhasCFe(db::Connection& conexao, int vennum, const sat::CFe& documento, const QString& id,
                    const QString& serie);

// Pending-sale check: true when the newest sale not cancelled has an issued
// CF-e (return code 6000) or there is none; otherwise shows why and refuses.
bool VerificaUltimaVenda(db::Connection& conexao);
// Both CF-e XML folders of PARAMETROS_SAT exist; otherwise shows which one
// is missing.
bool VerificaPastasCFe(db::Dataset& parametrosSAT);

// tillfront-admin: the SAT emitter over the program folder's local database
// (KestroPdv.udl) and its PARAMETROS_SAT, the component initialized. Owns
// them. Throws std::runtime_error naming what is missing.
std::unique_ptr<EmissorFiscal> AbreEmissorSAT(const QString& pastaPrograma);

} // namespace kpdv::fiscal
