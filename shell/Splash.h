#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TfrmSplash;
}
class QProgressBar;

namespace kpdv::shell {

// The window shown while the start-up creates the program's objects.
class TfrmSplash : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSplash(QWidget* parent = nullptr);
    ~TfrmSplash() override;

    QProgressBar* prgAguarde() const;
    // Sets the bar and repaints at once: no event loop runs during start-up.
    void Avanca(int valor);

private:
    std::unique_ptr<Ui::TfrmSplash> ui;
};

} // namespace kpdv::shell
