#pragma once

// PARAMETROS_SAT as the SAT component applies it: the device settings, the
// CF-e issuer and ide settings, the receipt printer and the network interface.

#include "platform/core/Decimal.h"
#include "platform/sat/cfe/CFe.h"
#include "platform/sat/device/SatDevice.h"

#include <QString>

namespace kpdv::db {
class Dataset;
}

namespace kpdv::fiscal {

// The network interface settings sent with ConfigurarInterfaceDeRede.
struct RedeSAT {
    int tipoInter = 0; // 0 ETHE, 1 WIFI
    int tipoLan = 0;   // 0 DHCP, 1 PPPoE, 2 IPFIX
    QString SSID;
    int seg = 0;    // 0 NONE, 1 WEP, 2 WPA-ENTERPRISE, 3 WPA-PERSONAL
    QString codigo; // Wi-Fi key (secret)
    QString lanIP, lanMask, lanGW, lanDNS1, lanDNS2;
    QString usuario;
    QString senha; // PPPoE password (secret)
    int proxy = 0; // 0 none, 1 with configuration, 2 transparent
    QString proxy_ip;
    int proxy_porta = 0;
    QString proxy_user;
    QString proxy_senha; // secret

    bool operator==(const RedeSAT&) const = default;
};

// The network configuration XML of the standard (<config>...</config>).
// Secrets go in as they are: the device needs them; the log masks them.
QString GeraXmlRede(const RedeSAT& rede, bool identar = true, int identacao = 3);
// Reads such a document. Unknown elements are ignored; a root other than
// config, malformed XML or a value outside its table throws std::runtime_error
// naming the element.
RedeSAT LeXmlRede(const QString& xml);

// The receipt printer settings (paper width in hundredths of an inch,
// margins in millimetres).
struct ImpressoraSAT {
    int larguraBobina = 300;
    int margemTopo = 2, margemFundo = 2, margemEsquerda = 2, margemDireita = 2;
    bool mostraPreview = false;
    QString impressora; // IMP_IMPRESSORA: where the receipt goes
    bool operator==(const ImpressoraSAT&) const = default;
};

struct ParametrosSAT {
    int modelo = 0;
    QString arquivoLog;
    QString pathDll;
    QString pastaCFeVenda;
    QString pastaCFeCancelamento;
    int numeroCaixa = 0;
    sat::TipoAmbiente tpAmb = sat::TipoAmbiente::taHomologacao;
    QString ideCNPJ;
    QString emitCNPJ, emitIE, emitIM;
    int cRegTrib = 0;      // 0 Simples Nacional, 1 Regime Normal
    int cRegTribISSQN = 0; // 0..6 as the parameters window lists them
    int indRatISSQN = 0;   // 0 Sim, 1 Não
    int paginaDeCodigo = 0;
    bool utf8 = false;
    Decimal versaoDadosEnt{5, 2};
    bool salvarCFes = false;
    int codigoUF = 0;
    QString numeroSerie; // SAT_NR_SERIE_EQP, blanks trimmed
    ImpressoraSAT extrato;
    RedeSAT rede;

    bool operator==(const ParametrosSAT&) const = default;
};

// The current row of a PARAMETROS_SAT dataset. Sealed network secrets are
// opened with the key file. A missing or empty row gives the component's
// starting values. Throws std::runtime_error for a sealed secret that does not
// open, or a layout version that is not a number.
ParametrosSAT LeParametrosSAT(const db::Dataset& ds);

// The device settings: the session file lives in `pastaEstado`.
sat::ConfiguracaoSAT ConfiguracaoDispositivo(const ParametrosSAT& p, const QString& pastaEstado);

// The cRegTribISSQN code the layout writes (1-6), or none for "Nenhum" (6)
// and values outside the table.
std::optional<int> CodigoRegTribISSQN(int parametro);

// The ide, emit and version parts of a new CF-e from the settings.
void PreencheCabecalho(const ParametrosSAT& p, sat::CFe& cfe);

} // namespace kpdv::fiscal
