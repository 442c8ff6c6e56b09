#pragma once

#include "shell/RegraParametro.h"

#include <QDialog>
#include <QStringList>
#include <QVector>
#include <memory>

namespace Ui {
class TfrmParametro;
}
class QLabel;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTableWidget;

namespace kpdv::shell {

// ":: Parâmetros ::": the checkout's settings, its SAT device, its NFC-e
// settings, users, payment kinds and card administrators, edited together. Saving records the changes
// in the audit trail and ends the program, so every part starts again with
// the new values. Created once by the menu and shown modally each time.
class TfrmParametro : public QDialog {
    Q_OBJECT
public:
    enum class Tipo { Texto, Numero, Marca, Lista, Senha, Segredo, Pasta, Arquivo, Cor, Filial, CondPagto };

    explicit TfrmParametro(QWidget* parent = nullptr);
    ~TfrmParametro() override;

    // The control of a column of PARAMETRO, PARAMETROS_SAT or PARAMETROS_NFCE.
    QWidget* Controle(const QString& coluna) const;
    QTabWidget* pgcPrincipal() const;
    QPushButton* btnAlterar() const;
    QPushButton* btnSalvar() const;
    QPushButton* btnCancelar() const;
    QPushButton* btnFechar() const;
    QPushButton* btnCopiaCaixaERP() const;
    QPushButton* btnIncluiUsuario() const;
    QPushButton* btnExcluiUsuario() const;
    QTableWidget* grdUsuarios() const;
    QTableWidget* grdFormasPagto() const;
    QTableWidget* grdCredenciadoras() const { return m_grdCredenciadoras; }
    QPushButton* btnIncluiCredenciadora() const { return m_btnIncluiCredenciadora; }
    QPushButton* btnExcluiCredenciadora() const { return m_btnExcluiCredenciadora; }
    QLabel* PainelStatus(int indice) const;
    bool Editando() const { return m_editando; }

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Campo {
        QString tabela; // one of TabelasParametros()
        QString coluna;
        Tipo tipo;
        QWidget* controle;
        bool somenteLeitura;
        QStringList valores; // stored values of a list or a mark (checked, unchecked)
    };

    void MontaPaginas();
    void MontaPaginaNFCe();
    QWidget* NovaPagina(QTabWidget* pai, const QString& titulo);
    QWidget* AdicionaCampo(QWidget* pagina, const QString& tabela, const QString& coluna,
                           const QString& rotulo, Tipo tipo, QStringList opcoes = {},
                           bool somenteLeitura = false);
    const Campo* CampoDe(const QString& coluna) const;
    void MostraValor(const Campo& c, const QString& texto);
    QString LeValor(const Campo& c) const;
    QString Valor(const QString& coluna) const;

    void FormShow();
    void CarregaRetaguarda();
    void MostraDados();
    void MostraUsuarios(const QVector<UsuarioTela>& usuarios);
    void MostraFormas(const QVector<FormaPagtoTela>& formas);
    void MostraCredenciadoras(const QVector<AdministradoraCartao>& lista);
    AlteracoesParametros LeTela() const;
    bool TelaAlterada() const;
    void Estado(bool editando, const QString& status);
    void AtualizaDependencias();
    void FocaCampo(const QString& coluna);
    void MostraPagina(QWidget* controle);

    void actAlterarExecute();
    void actSalvarExecute();
    void actCancelarExecute();
    void actFecharExecute();
    void btnCopiaCaixaERPClick();
    void btnIncluiUsuarioClick();
    void btnExcluiUsuarioClick();
    void btnIncluiCredenciadoraClick();
    void btnExcluiCredenciadoraClick();
    void btnCorClick();
    void btnArqLogClick();
    void pgcPrincipalChange(int indice);

    std::unique_ptr<Ui::TfrmParametro> ui;
    std::unique_ptr<EdicaoParametros> m_edicao;
    QVector<Campo> m_campos;
    QLabel* m_paineis[3] = {};
    QPushButton* m_btnCopiaCaixaERP = nullptr;
    QPushButton* m_btnArqLog = nullptr;
    QPushButton* m_btnCor = nullptr;
    QLabel* m_amostraCor = nullptr;
    QPushButton* m_btnIncluiUsuario = nullptr;
    QPushButton* m_btnExcluiUsuario = nullptr;
    QTableWidget* m_grdUsuarios = nullptr;
    QTableWidget* m_grdFormas = nullptr;
    QTableWidget* m_grdCredenciadoras = nullptr;
    QPushButton* m_btnIncluiCredenciadora = nullptr;
    QPushButton* m_btnExcluiCredenciadora = nullptr;
    QTabWidget* m_pgcNFCe = nullptr;
    QWidget* m_grupoIPFIX = nullptr;
    QWidget* m_grupoPPPoE = nullptr;
    QWidget* m_grupoWiFi = nullptr;
    bool m_editando = false;
    bool m_fechando = false;
};

// Registers the window as the menu's "UF_frmParametro".
void RegistraParametro();

} // namespace kpdv::shell
