#include "platform/sat/device/SessoesSAT.h"

#include "platform/os/Os.h"

#include <QCryptographicHash>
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

// Version 1 had no checksum; its files are still read, record by record.
const QByteArray kCabecalho1 = QByteArrayLiteral("KPDV-SESSOES-SAT 1");
const QByteArray kCabecalho = QByteArrayLiteral("KPDV-SESSOES-SAT 2");
const QByteArray kSoma = QByteArrayLiteral("soma ");

QString erroSistema(const QString& oque, const QString& caminho) {
    return QStringLiteral("%1 \"%2\": %3").arg(oque, caminho, QString::fromLocal8Bit(std::strerror(errno)));
}

QByteArray soma(QByteArrayView dados) {
    return QCryptographicHash::hash(dados, QCryptographicHash::Sha256).toHex();
}

// Exactly six digits within the device's range.
std::optional<int> numeroSessao(const QByteArray& texto) {
    if (texto.size() != 6) return std::nullopt;
    for (const char c : texto)
        if (c < '0' || c > '9') return std::nullopt;
    const int n = texto.toInt();
    if (n < SessoesSAT::kMenor || n > SessoesSAT::kMaior) return std::nullopt;
    return n;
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
    const os::SmallFile arquivo = os::readSmallFile(m_arquivo, kTamanhoMaximo);
    if (arquivo.status == os::SmallFile::Status::Missing) return true;
    QString detalhe = arquivo.reason;
    std::optional<ConteudoSessoes> conteudo;
    if (arquivo.status == os::SmallFile::Status::Ok) conteudo = interpreta(arquivo.bytes, &detalhe);
    if (!conteudo) {
        if (erro)
            *erro = QStringLiteral(
                        "O arquivo de sessões do SAT \"%1\" não pode ser lido por inteiro (%2). As vendas "
                        "ficam bloqueadas para não emitir um cupom em duplicidade: confira no SAT a última "
                        "venda emitida, depois restaure o arquivo de uma cópia ou remova-o.")
                        .arg(m_arquivo, detalhe);
        return false;
    }
    m_historico = conteudo->historico;
    m_pendente = conteudo->pendente;
    return true;
}

std::optional<ConteudoSessoes> SessoesSAT::interpreta(const QByteArray& dados, QString* detalhe) {
    auto falha = [detalhe](const QString& texto) -> std::optional<ConteudoSessoes> {
        if (detalhe) *detalhe = texto;
        return std::nullopt;
    };
    // Every writer ended the file with a line break: without it, it was cut.
    if (!dados.endsWith('\n')) return falha(QStringLiteral("arquivo incompleto"));
    QList<QByteArray> linhas = dados.split('\n');
    linhas.removeLast();
    const bool versao1 = linhas.first() == kCabecalho1;
    if (!versao1 && linhas.first() != kCabecalho) return falha(QStringLiteral("cabeçalho inválido"));
    if (!versao1) {
        const QByteArray& ultima = linhas.last();
        if (linhas.size() < 2 || !ultima.startsWith(kSoma))
            return falha(QStringLiteral("soma de verificação ausente"));
        const qsizetype conferido = dados.size() - ultima.size() - 1;
        if (ultima.sliced(kSoma.size()) != soma(QByteArrayView(dados).first(conferido)))
            return falha(QStringLiteral("soma de verificação não confere"));
        linhas.removeLast();
    }

    ConteudoSessoes c;
    for (qsizetype i = 1; i < linhas.size(); ++i) {
        const QByteArray& linha = linhas.at(i);
        const QString onde = QStringLiteral("linha %1").arg(i + 1);
        if (linha.startsWith("pendente")) {
            // Written only right after the header.
            if (i != 1) return falha(QStringLiteral("registro pendente fora de lugar, %1").arg(onde));
            // "pendente <number> <command>[ <time>]"; the time runs to the end of the line.
            const QList<QByteArray> p = linha.split(' ');
            const QByteArray hora = p.size() > 3 ? p.mid(3).join(' ') : QByteArray();
            const auto numero = numeroSessao(p.value(1));
            const auto funcao = funcaoPorNome(QString::fromLatin1(p.value(2)));
            if (p.first() != "pendente" || p.size() < 3 || !numero || !funcao)
                return falha(QStringLiteral("registro de sessão pendente ilegível, %1").arg(onde));
            // The time only informs people; recovery needs the number and the
            // command. An unreadable one is kept unknown rather than making
            // the pending session impossible to settle.
            const QDateTime inicio = QDateTime::fromString(QString::fromLatin1(hora), Qt::ISODate);
            c.pendente = SessaoPendente{*numero, *funcao, inicio};
            continue;
        }
        const auto numero = numeroSessao(linha);
        if (!numero) return falha(QStringLiteral("número de sessão inválido, %1").arg(onde));
        c.historico.append(*numero);
    }
    while (c.historico.size() > kHistorico)
        c.historico.removeFirst();
    return c;
}

QByteArray SessoesSAT::serializa(const ConteudoSessoes& conteudo) {
    QByteArray dados = kCabecalho + '\n';
    if (const auto& p = conteudo.pendente) {
        dados += "pendente " + QByteArray::number(p->numero) + ' ' + nomeFuncao(p->funcao).toLatin1();
        if (p->inicio.isValid()) dados += ' ' + p->inicio.toString(Qt::ISODate).toLatin1();
        dados += '\n';
    }
    for (int n : conteudo.historico)
        dados += QByteArray::number(n) + '\n';
    dados += kSoma + soma(dados) + '\n';
    return dados;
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
    const QByteArray dados = serializa({m_historico, m_pendente});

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
