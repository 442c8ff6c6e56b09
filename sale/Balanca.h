#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class QThread;
class QObject;

namespace kpdv::sale {

// Scale settings of "P05.INI", section "CFG", read at every showing of the
// sale screen.
struct ConfigBalanca {
    int serial = 0; // port index; the library gets serial + 1
    int baudRate = 0;
    int paridade = 2;
    int dataBits = 0;
    int disponibilizacao = 0;
    QString dirPeso; // default: the program folder
    bool continuo = false;
};
// Missing file, section or keys give the defaults. Keys compare without case.
ConfigBalanca LeConfigBalanca(const QString& arquivoIni, const QString& pastaPrograma);

// What one reading got from the scale library.
struct LeituraBalanca {
    bool carregada = false; // the library and its three functions were found
    QString erroCarga;
    int abre = 0;     // AbrePorta's result
    bool leu = false; // PegaPeso was called
    int pega = 0;
    QByteArray buffer;   // PegaPeso's characters up to the terminating zero
    bool fechou = false; // FechaPorta was called
    int fecha = 0;
};

// The scale library "libP05.so" of a folder. Every call runs on one thread of
// its own (the library keeps its port there) while the caller's window keeps
// processing events; the caller gets the result when the call is over.
class BibliotecaBalanca {
public:
    explicit BibliotecaBalanca(QString arquivo);
    ~BibliotecaBalanca();
    BibliotecaBalanca(const BibliotecaBalanca&) = delete;
    BibliotecaBalanca& operator=(const BibliotecaBalanca&) = delete;

    static QString arquivoPadrao(const QString& pasta); // <pasta>/libP05.so

    // AbrePorta, PegaPeso, FechaPorta in turn; stops after a failed opening.
    LeituraBalanca Le(const ConfigBalanca& cfg);
    // AbrePorta only (the "Continuo" setting); false when it failed.
    bool AbreContinuo(const ConfigBalanca& cfg, QString* erro = nullptr);
    // Whether a call is running (a second one is refused meanwhile).
    bool ocupada() const { return m_ocupada; }

private:
    struct Funcoes;
    bool carrega(QString& erro);
    void executa(const std::function<void()>& trabalho);

    QString m_arquivo;
    std::unique_ptr<Funcoes> m_f;
    QThread* m_thread = nullptr;
    QObject* m_contexto = nullptr;
    bool m_ocupada = false;
};

} // namespace kpdv::sale
