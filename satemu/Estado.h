#pragma once

// The device's persistent state, one JSON file ("estado.json") in the state
// folder. Read at the start of every command and written back atomically, so
// several processes may share one emulated device.

#include "satemu/Assinatura.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace kpdv::satemu {

enum class EstadoOperacao {
    Desbloqueado = 0,
    BloqueioSefaz = 1,
    BloqueioContribuinte = 2,
    BloqueioAutonomo = 3,
    BloqueioDesativacao = 4,
};

struct Emitente {
    QString xNome = QStringLiteral("EMPRESA EMULADA DE HOMOLOGACAO LTDA");
    QString xFant = QStringLiteral("LOJA EMULADA");
    QString xLgr = QStringLiteral("RUA DAS AMOSTRAS");
    QString nro = QStringLiteral("100");
    QString xCpl;
    QString xBairro = QStringLiteral("CENTRO");
    QString xMun = QStringLiteral("SAO PAULO");
    QString CEP = QStringLiteral("01001000");
};

struct Rede {
    QString tipoInter = QStringLiteral("ETHE");
    QString tipoLan = QStringLiteral("DHCP");
    QString lanIP = QStringLiteral("192.168.0.50");
    QString lanMask = QStringLiteral("255.255.255.0");
    QString lanGW = QStringLiteral("192.168.0.1");
    QString lanDNS1 = QStringLiteral("8.8.8.8");
    QString lanDNS2 = QStringLiteral("8.8.4.4");
};

// The last coupon issued: the only one that may be cancelled.
struct UltimoCFe {
    QString chave; // 44 digits
    QDateTime emissao;
    QString vCFe; // "12.34"
    QString cpfCnpj;
    bool cancelado = false;
    // Its cancellation, once cancelled: the last document the device issued.
    QString chaveCancelamento;
    QDateTime emissaoCancelamento;
};

// The answer of the last sale or cancellation, saved together with the state
// it changed: a process killed between the two never leaves a document
// without the answer ConsultarNumeroSessao gives for it.
struct SessaoGuardada {
    int numero = 0;
    QString funcao;
    QByteArray resposta;
};

struct Estado {
    bool ativado = false;
    QString cnpjContribuinte;
    int cUF = 35;
    CodigoGuardado codigoAtivacao;
    CodigoGuardado codigoEmergencia;
    QString numeroSerie = QStringLiteral("900000001");
    EstadoOperacao estadoOperacao = EstadoOperacao::Desbloqueado;
    int tpAmb = 2;               // 1 production, 2 homologation
    std::optional<int> cRegTrib; // none: taken from the items' ICMS groups
    Emitente emitente;
    Rede rede;
    // Link to the point-of-sale application (AssociarAssinatura).
    QString cnpjSoftwareHouse;
    QString assinaturaAC;
    int ultimoNCFe = 0;
    std::optional<UltimoCFe> ultimo;
    std::optional<SessaoGuardada> sessaoPendente; // not yet in the session records
    QDateTime ultimaTransmissao;
    QDate certEmissao;
    QDate certVencimento;
    bool certificadoIcp = false;
    ParDeChaves chaves;
    QString versaoSB = QStringLiteral("010000");
    int atualizacoes = 0;

    // Loads the folder's state; a missing file gives a fresh device (new
    // signing key). Throws std::runtime_error when the file is unreadable.
    static Estado carrega(const QString& pasta);
    // Atomic replace; the file is readable by its owner only (it holds the
    // emulator's private key). Throws std::runtime_error on failure.
    void salva(const QString& pasta) const;
};

} // namespace kpdv::satemu
