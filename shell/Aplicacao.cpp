#include "shell/Aplicacao.h"

#include "foundation/Biblio.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QPixmap>
#include <QThread>
#include <QTranslator>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace kpdv::shell {

namespace {

struct Hook {
    const void* dono = nullptr;
    TratadorErro tratador;
};

Hook& hook() {
    static Hook h;
    return h;
}

bool& terminando() {
    static bool t = false;
    return t;
}

} // namespace

AplicacaoPDV::AplicacaoPDV(int& argc, char** argv) : QApplication(argc, argv) {}

bool AplicacaoPDV::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        TrataErroGlobal(e);
    } catch (...) {
        TrataErroGlobal(std::runtime_error("erro desconhecido"));
    }
    return false;
}

void InstalaTratadorErro(const void* dono, TratadorErro tratador) {
    hook().dono = dono;
    hook().tratador = std::move(tratador);
}

void RemoveTratadorErro(const void* dono) {
    if (hook().dono != dono) return;
    hook().dono = nullptr;
    hook().tratador = nullptr;
}

void TrataErroGlobal(const std::exception& erro) {
    if (hook().tratador) {
        try {
            hook().tratador(erro);
            return;
        } catch (...) {
            // the hook itself failed: fall through to standard error
        }
    }
    std::fprintf(stderr, "%s - %s\n", qPrintable(NomeClasseErro(erro)), erro.what());
}

QTranslator* CarregaTraducoesQt(QCoreApplication& app) {
    auto traducao = std::make_unique<QTranslator>(&app);
    if (!traducao->load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qtbase"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(traducao.get()))
        return nullptr;
    return traducao.release();
}

void MostraFalha(const QString& oQueFalhou, const std::exception& erro) {
    TrataErroGlobal(erro);
    MostraAviso(oQueFalhou + QStringLiteral("\nCausa: ") + QString::fromUtf8(erro.what()).trimmed(),
                QStringLiteral("E"));
}

QString NomeClasseErro(const std::exception& erro) {
    const char* bruto = typeid(erro).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> nome(abi::__cxa_demangle(bruto, nullptr, nullptr, &status),
                                                std::free);
    QString texto = QString::fromLatin1(status == 0 && nome ? nome.get() : bruto);
    const int sep = texto.lastIndexOf(QLatin1String("::"));
    return sep >= 0 ? texto.mid(sep + 2) : texto;
}

void TerminaAplicacao() {
    terminando() = true;
    // Without a running loop there is nothing to leave, and exit() would make
    // every later exec() (a message box, a dialog) return at once.
    if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
}

bool Terminando() {
    return terminando();
}

void ReiniciaTerminacao() {
    terminando() = false;
}

bool SalvaCaptura(QWidget* janela, const QString& arquivoPng) {
    if (!janela) return false;
    QDir().mkpath(QFileInfo(arquivoPng).absolutePath());
    return janela->grab().save(arquivoPng, "PNG");
}

} // namespace kpdv::shell
