#pragma once

// The NFC-e (model 65, layout 4.00) of a sale. It is built from the same
// data-entry model the CF-e path builds from the local sale (sat::CFe), plus
// what only the NFC-e carries (issuer's address, series and number, date,
// environment); the values a SAT device would compute (item value, tax
// amounts, totals, change) are computed here. The XML is written in the
// schema's element order, with an empty Signature template that Assinatura
// fills: the unsigned document already validates against the schema.

#include "platform/core/Decimal.h"
#include "platform/sat/cfe/CFe.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <stdexcept>

namespace kpdv::nfce {

// Bad input for the document (unsupported tax code, payment short of the
// total, missing field); the message names the item or field.
class ErroDocumento : public std::runtime_error {
public:
    explicit ErroDocumento(const QString& mensagem) : std::runtime_error(mensagem.toStdString()) {}
    QString mensagem() const { return QString::fromUtf8(what()); }
};

struct Endereco {
    QString xLgr, nro, xCpl, xBairro;
    QString cMun; // IBGE, 7 digits
    QString xMun, UF, CEP, fone;
};

struct Emitente {
    QString CNPJ; // 14 characters, letters allowed in the first 12
    QString xNome, xFant, IE;
    Endereco ender;
    int CRT = 3; // 1 Simples Nacional, 3 normal regime
};

struct RespTecnico {
    QString CNPJ, xContato, email, fone;
};

// An item's classification for IBS and CBS (the product record's columns).
struct ClasseIBSCBS {
    QString CST = QStringLiteral("000");
    QString cClassTrib = QStringLiteral("000001");
};

// IBS and CBS rates in percent (the 2026 test rates by default).
struct AliquotasIBSCBS {
    Decimal pIBSUF = Decimal(10, 2);
    Decimal pIBSMun = Decimal(0, 2);
    Decimal pCBS = Decimal(90, 2);
};

// What the NFC-e needs beyond the sale.
struct DadosNFCe {
    Emitente emitente;
    RespTecnico respTec;
    int serie = 1;
    int numero = 0;
    QDateTime dhEmi;  // written with its UTC offset
    int tpAmb = 2;    // 1 production, 2 homologation
    int tpEmis = 1;   // 1 normal, 9 offline contingency
    QDateTime dhCont; // offline: when the contingency began (written when valid)
    QString xJust;    // with dhCont: its reason, 15 to 256 characters
    QString cNF;      // 8 digits; NovoCodigoNumerico() draws one
    QString natOp = QStringLiteral("VENDA");
    QString verProc;
    // IBS/CBS, carried by the normal regime (CRT 3) only. One class per item
    // in item order; an item without one takes the default class.
    AliquotasIBSCBS aliquotasIBSCBS;
    QList<ClasseIBSCBS> classesIBSCBS;
};

// Values of one item after the subtotal discount/surcharge is spread.
struct ValoresItem {
    Decimal vProd, vDesc, vOutro, vBC, vICMS, vPIS, vCOFINS, vTotTrib;
    // IBS/CBS: the base and amounts, zero for an exempt or immune item.
    bool tributaIBSCBS = false;
    Decimal vBCIBSCBS, vIBSUF, vIBSMun, vCBS;
};

struct Totais {
    Decimal vBC, vICMS, vProd, vDesc, vOutro, vPIS, vCOFINS, vNF, vTotTrib, vPag, vTroco;
    Decimal vBCIBSCBS, vIBSUF, vIBSMun, vIBS, vCBS;
};

class NFCe {
public:
    // Throws ErroDocumento for a sale the layout cannot carry, and
    // std::invalid_argument (from MontaChave) for a bad key part.
    NFCe(const sat::CFe& venda, const DadosNFCe& dados);

    const QString& chave() const { return m_chave; }
    int cDV() const { return m_chave.right(1).toInt(); }
    const Totais& totais() const { return m_totais; }
    const QList<ValoresItem>& valores() const { return m_valores; }
    const sat::CFe& venda() const { return m_venda; }
    // True when the document carries the IBSCBS groups (normal regime).
    bool temIBSCBS() const { return m_dados.emitente.CRT == 3; }
    const DadosNFCe& dados() const { return m_dados; }

    // The NFe element (UTF-8, no declaration) with infNFeSupl when qrCode
    // is not empty, and the unsigned Signature template last.
    QByteArray xml(const QString& qrCode = {}, const QString& urlChave = {}) const;

private:
    void calcula();
    void calculaIBSCBS(qsizetype i);
    const ClasseIBSCBS& classeIBSCBS(qsizetype i) const;

    sat::CFe m_venda;
    DadosNFCe m_dados;
    QString m_chave;
    QList<ValoresItem> m_valores;
    Totais m_totais;
};

// A date and time as the layout writes them: "2026-12-15T10:30:00-03:00".
QString DataHoraNFe(const QDateTime& dh);

// Free text as the layout's TString wants it (Latin-1, no control
// characters or runs of blanks, trimmed), at most `maximo` characters.
QString TextoNFe(const QString& s, int maximo);

// A random 8-digit code for the key, never equal to the document number's
// last 8 digits.
QString NovoCodigoNumerico(int numero);

} // namespace kpdv::nfce
