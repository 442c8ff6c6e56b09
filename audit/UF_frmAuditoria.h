#pragma once

#include "audit/ConsultaAuditoria.h"

#include <QDialog>
#include <memory>

namespace Ui {
class TfrmAuditoriaAcesso;
class TfrmRotinaAuditoria;
} // namespace Ui
class QStandardItemModel;
class QLabel;

namespace kpdv::audit {

// One access as the grid shows it.
struct RegistroAuditoria {
    QString usuario;
    QDate data;
    QString dataExibida;
    QString hora;
    QString rotina;
    QString estacao;
};

// The access audit viewer: searches the access log by user, routine or date.
// It only reads.
class TfrmAuditoriaAcesso : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAuditoriaAcesso(QWidget* parent = nullptr);
    ~TfrmAuditoriaAcesso() override;

    QStandardItemModel* modelo() const { return m_modelo; }
    RegistroAuditoria registro(int linha) const;
    // The detail window of the latest double click while it is open.
    QDialog* detalhe() const { return m_detalhe; }

signals:
    void detalheAberto(QDialog* janela);

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void rgpPesquisaClick();
    void chkTodosClick();
    void chkSemelhancaClick();
    void edtPesquisaKeyUp();
    void btnPesquisarClick();
    void grdAuditoriaDblClick(const QModelIndex& indice);
    void actFecharExecute();

private:
    PesquisaPor Escolha() const;
    void Pesquisa(bool filtrado);
    void Mostra();

    std::unique_ptr<Ui::TfrmAuditoriaAcesso> ui;
    QStandardItemModel* m_modelo;
    QDialog* m_detalhe = nullptr;
    FiltroAuditoria m_filtroDatas;
};

// The detail of one access, created for each use and shown modally.
class TfrmRotinaAuditoria : public QDialog {
    Q_OBJECT
public:
    TfrmRotinaAuditoria(const RegistroAuditoria& registro, QWidget* parent = nullptr);
    ~TfrmRotinaAuditoria() override;
    QString texto() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    std::unique_ptr<Ui::TfrmRotinaAuditoria> ui;
    RegistroAuditoria m_registro;
};

} // namespace kpdv::audit
