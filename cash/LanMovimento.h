/*
 * Declares one dialog that serves several kinds of cash movement, the kind being a constructor
 * argument that selects a DefinicaoMovimento. The small subclasses at the end just fix that
 * argument and add no behaviour. State is a list of row IDs, an index into it and a working copy
 * for editing.
 */
#pragma once

#include "cash/RegraMovimento.h"

#include <QDialog>
#include <QList>

class QDateTimeEdit;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QToolButton;

namespace kpdv::widgets {
class EditNumerico;
}

namespace kpdv::cash {

// The record window of one kind of cash movement: browse the rows, add,
// change, delete, print the voucher of the current one.
class TfrmLanMovimento : public QDialog {
    Q_OBJECT
public:
    TfrmLanMovimento(TipoMovimento tipo, QWidget* parent);

    QToolButton *btnPrimeiro, *btnAnterior, *btnProximo, *btnUltimo;
    QPushButton *btnNovo, *btnAlterar, *btnExcluir, *btnSalvar, *btnCancelar, *btnImprimir, *btnSair;
    QDateTimeEdit* edtData;
    widgets::EditNumerico* edtValor;
    QLineEdit *edtObs, *edtUsuario;
    QStatusBar* stbLan;
    bool Editando() const { return m_editando; }
    int Registros() const { return static_cast<int>(m_linhas.size()); }
    // Counts from zero, with -1 when there is no current row.
    int Atual() const { return m_atual; }

public slots:
    void done(int resultado) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    void Carrega(qint64 posicionaEm);
    void Mostra();
    void EstadoNavegacao();
    void EstadoEdicao();
    void Novo();
    void Alterar();
    void Excluir();
    void Salvar();
    void Cancelar();
    void Imprimir();
    bool RecusaFechar();

    TipoMovimento m_tipo;
    // Held by reference, so the object Definicao returns must outlive the window.
    const DefinicaoMovimento& m_def;
    // IDs in ascending order; the rows themselves are read when needed.
    QList<qint64> m_linhas;
    int m_atual = -1;
    // Meaningful only while m_editando is true.
    Movimento m_edicao;
    bool m_editando = false;
    // True while the date notice is open, to keep the check from re-entering.
    bool m_conferindoData = false;
};

class TfrmLanSan : public TfrmLanMovimento {
    Q_OBJECT
public:
    explicit TfrmLanSan(QWidget* parent = nullptr) : TfrmLanMovimento(TipoMovimento::Sangria, parent) {}
};
class TfrmLanRetCxa : public TfrmLanMovimento {
    Q_OBJECT
public:
    explicit TfrmLanRetCxa(QWidget* parent = nullptr) : TfrmLanMovimento(TipoMovimento::Retirada, parent) {}
};
class TfrmLanAba : public TfrmLanMovimento {
    Q_OBJECT
public:
    explicit TfrmLanAba(QWidget* parent = nullptr) : TfrmLanMovimento(TipoMovimento::Abastecimento, parent) {}
};

} // namespace kpdv::cash
