#include "platform/sat/device/SessoesSAT.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kpdv::sat {

namespace {

const char kCabecalho[] = "KPDV-SESSOES-SAT 1";

QString erroSistema(const QString& oque, const QString& caminho) {
    return QStringLiteral("%1 \"%2\": %3").arg(oque, caminho, QString::fromLocal8Bit(std::strerror(errno)));
}

bool escreveTudo(int fd, const QByteArray& dados) {
    const char* p = dados.constData();
    qsizetype resta = dados.size();
    while (resta > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(resta));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        resta -= n;
    }
    return true;
}

} // namespace

SessoesSAT::SessoesSAT(const QString& pasta)
    : m_arquivo(QDir(pasta).filePath(QStringLiteral("sessoes-sat.txt"))),
      m_gerador([] { return static_cast<int>(QRandomGenerator::system()->bounded(kMenor, kMaior + 1)); }) {}

bool SessoesSAT::carrega(QString* erro) {
    m_historico.clear();
    m_pendente.reset();
    QFile f(m_arquivo);
    if (!f.exists()) return true;
    if (!f.open(QIODevice::ReadOnly)) {
        if (erro) *erro = QStringLiteral("não foi possível ler \"%1\": %2").arg(m_arquivo, f.errorString());
        return false;
    }
    const QList<QByteArray> linhas = f.readAll().split('\n');
    for (const QByteArray& bruta : linhas) {
        const QByteArray linha = bruta.trimmed();
        if (linha.isEmpty() || linha == kCabecalho) continue;
        if (linha.startsWith("pendente ")) {
            const QList<QByteArray> p = linha.split(' ');
            bool numOk = false;
            const int numero = p.value(1).toInt(&numOk);
            const auto funcao = funcaoPorNome(QString::fromLatin1(p.value(2)));
            if (p.size() != 4 || !numOk || !funcao) {
                if (erro)
                    *erro = QStringLiteral("registro de sessão pendente ilegível em \"%1\"").arg(m_arquivo);
                return false;
            }
            m_pendente = SessaoPendente{numero, *funcao,
                                        QDateTime::fromString(QString::fromLatin1(p[3]), Qt::ISODate)};
            continue;
        }
        bool ok = false;
        const int n = linha.toInt(&ok);
        if (ok) m_historico.append(n);
    }
    while (m_historico.size() > kHistorico)
        m_historico.removeFirst();
    return true;
}

std::optional<int> SessoesSAT::nova(FuncaoSAT funcao, bool pendente, QString* erro) {
    int numero = 0;
    // The generator may repeat; bound the draws so a broken one cannot hang us.
    for (int tentativa = 0; tentativa < 10000; ++tentativa) {
        const int candidato = m_gerador();
        if (candidato >= kMenor && candidato <= kMaior && !m_historico.contains(candidato)) {
            numero = candidato;
            break;
        }
    }
    if (numero == 0) {
        if (erro) *erro = QStringLiteral("não foi possível sortear um número de sessão");
        return std::nullopt;
    }
    const QList<int> historicoAnterior = m_historico;
    const auto pendenteAnterior = m_pendente;
    m_historico.append(numero);
    while (m_historico.size() > kHistorico)
        m_historico.removeFirst();
    if (pendente) m_pendente = SessaoPendente{numero, funcao, QDateTime::currentDateTime()};
    if (!grava(erro)) {
        m_historico = historicoAnterior;
        m_pendente = pendenteAnterior;
        return std::nullopt;
    }
    return numero;
}

bool SessoesSAT::conclui(int numero, QString* erro) {
    if (!m_pendente || m_pendente->numero != numero) return true;
    return descartaPendente(erro);
}

bool SessoesSAT::descartaPendente(QString* erro) {
    if (!m_pendente) return true;
    const auto anterior = m_pendente;
    m_pendente.reset();
    if (!grava(erro)) {
        m_pendente = anterior;
        return false;
    }
    return true;
}

bool SessoesSAT::grava(QString* erro) const {
    QByteArray dados = QByteArray(kCabecalho) + '\n';
    if (m_pendente) {
        dados += "pendente " + QByteArray::number(m_pendente->numero) + ' ' +
                 nomeFuncao(m_pendente->funcao).toLatin1() + ' ' +
                 m_pendente->inicio.toString(Qt::ISODate).toLatin1() + '\n';
    }
    for (int n : m_historico)
        dados += QByteArray::number(n) + '\n';

    const QString pasta = QFileInfo(m_arquivo).absolutePath();
    if (!QDir().mkpath(pasta)) {
        if (erro) *erro = QStringLiteral("não foi possível criar a pasta \"%1\"").arg(pasta);
        return false;
    }
    // Write a sibling, sync it, then rename over: a crash leaves the old or the new file, never half of one.
    const QByteArray temp = QFile::encodeName(m_arquivo + QStringLiteral(".tmp"));
    const QByteArray final_ = QFile::encodeName(m_arquivo);
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (erro) *erro = erroSistema(QStringLiteral("não foi possível gravar"), m_arquivo);
        return false;
    }
    const bool escrito = escreveTudo(fd, dados) && ::fsync(fd) == 0;
    const int errnoEscrita = errno;
    ::close(fd);
    if (!escrito) {
        errno = errnoEscrita;
        if (erro) *erro = erroSistema(QStringLiteral("não foi possível gravar"), m_arquivo);
        ::unlink(temp.constData());
        return false;
    }
    if (::rename(temp.constData(), final_.constData()) != 0) {
        if (erro) *erro = erroSistema(QStringLiteral("não foi possível substituir"), m_arquivo);
        ::unlink(temp.constData());
        return false;
    }
    const int dirFd = ::open(QFile::encodeName(pasta).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace kpdv::sat
