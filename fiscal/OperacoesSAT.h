#pragma once

// The entries of the "S@T" menu as operations on the component. What they
// need from the window (the SAT log panel, the XML viewers, the file dialogs)
// comes through HospedeSAT, so they run without one. Errors are thrown (the
// menu hands them to its error hook); device answers reach the SAT log
// through the component's log.

#include "fiscal/ComponenteSAT.h"

#include <QString>
#include <optional>

namespace kpdv::fiscal {

// The three XML viewers of the menu.
inline const QString kVisualizadorVenda = QStringLiteral("wbRespostaVenda");
inline const QString kVisualizadorRede = QStringLiteral("wbConfigRede");
inline const QString kVisualizadorCancelamento = QStringLiteral("wbRespostaCancelamento");

// File dialog filters.
inline const QString kFiltroCertificado = QStringLiteral("Certificado|*.cer|Arquivo Texto|*.txt");
inline const QString kFiltroXml = QStringLiteral("Arquivo XML|*.xml");

class HospedeSAT {
public:
    virtual ~HospedeSAT();
    virtual void LogSAT(const QString& texto) = 0;
    virtual void ExibeXML(const QString& xml, const QString& visualizador) = 0;
    // File dialogs; nothing when cancelled.
    virtual std::optional<QString> AbreArquivo(const QString& filtro) = 0;
    virtual std::optional<QString> SalvaArquivo(const QString& filtro, const QString& nomeProposto) = 0;
};

// The XML as a viewer shows it: indented, and with the network secrets
// (Wi-Fi key, passwords) masked.
QString TextoParaVisualizador(const QString& xml);

class OperacoesSAT {
public:
    OperacoesSAT(ComponenteSAT& componente, HospedeSAT& hospede) : m_sat(componente), m_hospede(hospede) {}

    // "Inicializar S@T" / "DesInicializar": true when it ends initialized.
    bool AlternaInicializacao();

    void AtivarSAT();
    void ComunicarCertificado();
    void AssociarAssinatura();
    void BloquearSAT();
    void DesbloquearSAT();
    void TrocarCodigoAtivacao();

    void ImprimirXmlVenda(bool resumido);
    void ReimprimirXmlVenda();
    void GerarXmlCancelamento();

    void ConsultarSAT();
    void ConsultarNumeroSessao();

    void AtualizarSoftwareSAT();
    void LerXmlInterfaceRede();
    void GerarXmlInterfaceRede();
    void ConfigurarInterfaceRede();

    void TesteFimAFim();
    void ExtrairLogs();

private:
    // A call that produced no answer (not initialized, refused, time-out...)
    // is an error; an answer of any code is left to the log.
    sat::RespostaSAT respondida(const sat::RespostaSAT& r);
    void imprime(const sat::CFe& cfe, bool resumido);

    ComponenteSAT& m_sat;
    HospedeSAT& m_hospede;
};

} // namespace kpdv::fiscal
