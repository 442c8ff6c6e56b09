#include "sale/Balanca.h"

#include "platform/scale/P05.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLibrary>
#include <QMetaObject>
#include <QScopeGuard>
#include <QThread>

namespace kpdv::sale {

namespace {

bool leBool(const QString& texto, bool padrao) {
    const QString t = texto.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    bool ok = false;
    const int n = t.toInt(&ok);
    return ok ? n != 0 : padrao;
}

int leInt(const QString& texto, int padrao) {
    bool ok = false;
    const int n = texto.trimmed().toInt(&ok);
    return ok ? n : padrao;
}

} // namespace

ConfigBalanca LeConfigBalanca(const QString& arquivoIni, const QString& pastaPrograma) {
    ConfigBalanca c;
    c.dirPeso = pastaPrograma;
    QFile f(arquivoIni);
    if (!f.open(QIODevice::ReadOnly)) return c;
    QHash<QString, QString> valores; // lower-case key of section CFG
    bool naSecao = false;
    // Written on Windows: one byte per character, CR LF line ends.
    const QString texto = QString::fromLatin1(f.readAll());
    for (QString linha : texto.split(QLatin1Char('\n'))) {
        linha = linha.trimmed();
        if (linha.isEmpty() || linha.startsWith(QLatin1Char(';'))) continue;
        if (linha.startsWith(QLatin1Char('[')) && linha.endsWith(QLatin1Char(']'))) {
            naSecao =
                linha.mid(1, linha.size() - 2).trimmed().compare(QLatin1String("CFG"), Qt::CaseInsensitive) ==
                0;
            continue;
        }
        const qsizetype igual = linha.indexOf(QLatin1Char('='));
        if (!naSecao || igual <= 0) continue;
        const QString chave = linha.left(igual).trimmed().toLower();
        if (!valores.contains(chave)) valores.insert(chave, linha.mid(igual + 1).trimmed());
    }
    const auto valor = [&](const char* chave) { return valores.value(QString::fromLatin1(chave).toLower()); };
    c.serial = leInt(valor("Serial"), c.serial);
    c.baudRate = leInt(valor("BaudRate"), c.baudRate);
    c.paridade = leInt(valor("Paridade"), c.paridade);
    c.dataBits = leInt(valor("DataBits"), c.dataBits);
    c.disponibilizacao = leInt(valor("Diponibilizacao"), c.disponibilizacao);
    if (!valor("DirPeso").isEmpty()) c.dirPeso = valor("DirPeso");
    c.continuo = leBool(valor("Continuo"), c.continuo);
    return c;
}

struct BibliotecaBalanca::Funcoes {
    using AbrePortaFn = decltype(&::AbrePorta);
    using PegaPesoFn = decltype(&::PegaPeso);
    using FechaPortaFn = decltype(&::FechaPorta);
    QLibrary lib;
    AbrePortaFn AbrePorta = nullptr;
    PegaPesoFn PegaPeso = nullptr;
    FechaPortaFn FechaPorta = nullptr;
};

BibliotecaBalanca::BibliotecaBalanca(QString arquivo) : m_arquivo(std::move(arquivo)) {}

BibliotecaBalanca::~BibliotecaBalanca() {
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
        delete m_contexto;
        delete m_thread;
    }
    if (m_f && m_f->lib.isLoaded()) m_f->lib.unload();
}

QString BibliotecaBalanca::arquivoPadrao(const QString& pasta) {
    return QDir(pasta).filePath(QStringLiteral("libP05.so"));
}

bool BibliotecaBalanca::carrega(QString& erro) {
    if (m_f) return true;
    auto f = std::make_unique<Funcoes>();
    if (!QFile::exists(m_arquivo)) {
        erro = QStringLiteral("Biblioteca da balança não encontrada: ") + m_arquivo;
        return false;
    }
    f->lib.setFileName(m_arquivo);
    if (!f->lib.load()) {
        erro = QStringLiteral("Biblioteca da balança não pôde ser carregada: ") + f->lib.errorString();
        return false;
    }
    f->AbrePorta = reinterpret_cast<Funcoes::AbrePortaFn>(f->lib.resolve("AbrePorta"));
    f->PegaPeso = reinterpret_cast<Funcoes::PegaPesoFn>(f->lib.resolve("PegaPeso"));
    f->FechaPorta = reinterpret_cast<Funcoes::FechaPortaFn>(f->lib.resolve("FechaPorta"));
    if (!f->AbrePorta || !f->PegaPeso || !f->FechaPorta) {
        erro = QStringLiteral("Biblioteca da balança sem as funções AbrePorta, PegaPeso e FechaPorta: ") +
               m_arquivo;
        f->lib.unload();
        return false;
    }
    m_f = std::move(f);
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("balanca"));
    m_contexto = new QObject();
    m_contexto->moveToThread(m_thread);
    m_thread->start();
    return true;
}

void BibliotecaBalanca::executa(const std::function<void()>& trabalho) {
    m_ocupada = true;
    const auto livre = qScopeGuard([this] { m_ocupada = false; });
    QEventLoop espera;
    // The quit is queued to this thread, so it arrives inside exec() even
    // when the call ends first.
    QMetaObject::invokeMethod(m_contexto, [&] {
        trabalho();
        QMetaObject::invokeMethod(
            &espera, [&espera] { espera.quit(); }, Qt::QueuedConnection);
    });
    espera.exec(QEventLoop::ExcludeUserInputEvents);
}

LeituraBalanca BibliotecaBalanca::Le(const ConfigBalanca& cfg) {
    LeituraBalanca r;
    if (m_ocupada) {
        r.erroCarga = QStringLiteral("Leitura da balança em andamento.");
        return r;
    }
    if (!carrega(r.erroCarga)) return r;
    r.carregada = true;
    const QByteArray dir = QFile::encodeName(cfg.dirPeso);
    executa([&] {
        r.abre = m_f->AbrePorta(cfg.serial + 1, cfg.baudRate, cfg.dataBits, cfg.paridade);
        if (r.abre != 1) return;
        char peso[6] = {0, 0, 0, 0, 0, 0};
        r.leu = true;
        r.pega = m_f->PegaPeso(cfg.disponibilizacao, peso, dir.constData());
        peso[5] = 0; // never read past the buffer, whatever the library left
        r.buffer = QByteArray(peso);
        r.fechou = true;
        r.fecha = m_f->FechaPorta();
    });
    return r;
}

bool BibliotecaBalanca::AbreContinuo(const ConfigBalanca& cfg, QString* erro) {
    QString e;
    if (m_ocupada || !carrega(e)) {
        if (erro) *erro = e;
        return false;
    }
    int resultado = 0;
    executa([&] { resultado = m_f->AbrePorta(cfg.serial + 1, cfg.baudRate, cfg.dataBits, cfg.paridade); });
    return resultado == 1;
}

} // namespace kpdv::sale
