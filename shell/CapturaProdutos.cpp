#include "shell/CapturaProdutos.h"

#include "data/Migrations.h"
#include "foundation/Biblio.h"
#include "foundation/BiblioPDV.h"
#include "foundation/Biblio_LOG.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/Error.h"
#include "platform/db/StoredProc.h"
#include "shell/CapturaProdutosRegistro.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kpdv::shell {

namespace {

std::atomic<bool> g_emExecucao{false};

// The file changed while it was read: it is still being written.
struct ArquivoEmGravacao {};

QString mensagemBanco(const QSqlError& e) {
    const QString texto = e.databaseText().trimmed();
    return texto.isEmpty() ? e.text().trimmed() : texto;
}

QString mensagemSistema(int erro) {
    return QString::fromLocal8Bit(std::strerror(erro));
}

// The description index is kept by per-row triggers; for a whole catalogue it
// is far cheaper to set them aside inside the transaction and rebuild the
// index once (the rollback of a failed load puts them back by itself).
class IndiceDescricao {
public:
    explicit IndiceDescricao(db::Connection& c) : m_conexao(c) {
        if (c.provider() != db::Provider::SQLite) return;
        db::Dataset gatilhos(c, QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' "
                                               "AND tbl_name = 'PRODUTOS' AND name LIKE 'PRODUTOS_FTS%'"));
        gatilhos.open();
        for (; !gatilhos.eof(); gatilhos.next())
            m_gatilhos.push_back(
                {gatilhos.asString(QStringLiteral("name")), gatilhos.asString(QStringLiteral("sql"))});
        m_existe = c.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                                           "name = 'PRODUTOS_FTS'"))
                       .toInt() > 0;
    }
    void desliga() {
        for (const auto& g : m_gatilhos)
            m_conexao.exec(QStringLiteral("DROP TRIGGER \"") +
                           QString(g.first).replace(u'"', QStringLiteral("\"\"")) + QLatin1Char('"'));
    }
    void reconstroi() {
        if (m_existe) data::ReconstroiBuscaDescricao(m_conexao);
        for (const auto& g : m_gatilhos)
            m_conexao.exec(g.second);
    }

private:
    db::Connection& m_conexao;
    std::vector<std::pair<QString, QString>> m_gatilhos;
    bool m_existe = false;
};

// 0 or errno. POSIX rename replaces an older processed copy in the same step.
int renomeia(const QString& de, const QString& para) {
    return std::rename(QFile::encodeName(de).constData(), QFile::encodeName(para).constData()) == 0 ? 0
                                                                                                    : errno;
}

// 0 or errno (EEXIST when `para` is taken): never replaces a file that
// arrived under the target name.
int renomeiaSemSubstituir(const QString& de, const QString& para) {
    const QByteArray a = QFile::encodeName(de), b = QFile::encodeName(para);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without the flag: a hard link cannot replace either.
    if (::link(a.constData(), b.constData()) == 0) {
        ::unlink(a.constData());
        return 0;
    }
    return errno;
}

bool mesmoArquivo(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool semAlteracao(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// True when the file was not written for a whole interval: either its last
// change is older than that, or nothing changes while we wait it out.
bool estavel(const QString& caminho, std::chrono::milliseconds intervalo) {
    const QByteArray nome = QFile::encodeName(caminho);
    struct stat antes {};
    if (::stat(nome.constData(), &antes) != 0) return true; // gone: the claim will tell
    struct timespec agora {};
    ::clock_gettime(CLOCK_REALTIME, &agora);
    const auto idade = std::chrono::seconds(agora.tv_sec - antes.st_mtim.tv_sec) +
                       std::chrono::nanoseconds(agora.tv_nsec - antes.st_mtim.tv_nsec);
    if (idade >= intervalo) return true;
    const auto espera = idade > std::chrono::nanoseconds::zero() ? intervalo - idade : intervalo;
    QThread::msleep(std::chrono::duration_cast<std::chrono::milliseconds>(espera).count() + 1);
    struct stat depois {};
    if (::stat(nome.constData(), &depois) != 0) return true;
    return mesmoArquivo(antes, depois) && semAlteracao(antes, depois);
}

class Descritor {
public:
    explicit Descritor(int fd) : m_fd(fd) {}
    ~Descritor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

struct Carga {
    int produtos = 0;
    QStringList descartados; // field names, in file order
};

class Guarda {
public:
    Guarda() : m_ativo(!g_emExecucao.exchange(true)) {}
    ~Guarda() {
        if (m_ativo) g_emExecucao = false;
    }
    bool ativo() const { return m_ativo; }

private:
    bool m_ativo;
};

// Loads the open file `fd` (whose state at opening is `inicial`) and commits.
// Fills `carga` as it goes, so the records skipped before a failure are still known.
void carregaArquivo(db::Connection& conexao, int fd, const struct stat& inicial, bool leTributoLei,
                    const AcompanhamentoCaptura& acomp, Carga& carga) {
    QFile arquivo;
    if (!arquivo.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        throw ErroCaptura(arquivo.errorString());

    db::Transaction transacao(conexao);
    IndiceDescricao indice(conexao);
    indice.desliga();
    conexao.exec(QStringLiteral("DELETE FROM PRODUTOS"));

    // One statement prepared once and bound per row: the hot loop of a load.
    QSqlQuery insercao(conexao.database());
    if (!insercao.prepare(SqlInsercaoProdutos())) throw ErroCaptura(mensagemBanco(insercao.lastError()));

    QByteArray buffer(kLinhaMaximaProduto + 1, Qt::Uninitialized);
    qint64 total = 0;
    int numero = 0;
    while (!arquivo.atEnd()) {
        const qint64 lidos = arquivo.readLine(buffer.data(), buffer.size());
        if (lidos < 0) throw ErroCaptura(arquivo.errorString());
        total += lidos;
        ++numero;
        QByteArrayView bytes(buffer.constData(), lidos);
        if (lidos >= kLinhaMaximaProduto && !bytes.endsWith('\n') && !arquivo.atEnd())
            throw ErroCaptura(
                QStringLiteral("Linha %1 com mais de %2 caracteres").arg(numero).arg(kLinhaMaximaProduto));
        if (bytes.endsWith('\n')) bytes.chop(1);
        if (bytes.endsWith('\r')) bytes.chop(1);
        const LinhaProduto r = LeLinhaProduto(bytes, numero, leTributoLei);
        if (r.tipo == LinhaProduto::Tipo::Outra) continue;
        if (r.tipo == LinhaProduto::Tipo::Descartada) {
            carga.descartados << r.campo;
            continue;
        }
        for (size_t i = 0; i < r.valores.size(); ++i)
            insercao.bindValue(int(i), r.valores[i]);
        if (!insercao.exec())
            throw ErroCaptura(QStringLiteral("Linha %1: ").arg(numero) + mensagemBanco(insercao.lastError()));
        ++carga.produtos;
        if (acomp.progresso && numero % 4096 == 0) acomp.progresso();
    }
    // Whoever still writes the file changes its size or time: a partial file is never loaded.
    struct stat lido {};
    if (::fstat(fd, &lido) != 0) throw ErroCaptura(mensagemSistema(errno));
    if (!semAlteracao(inicial, lido) || total != lido.st_size) throw ArquivoEmGravacao{};
    // An empty catalogue would leave the checkout with nothing to sell.
    if (carga.produtos == 0)
        throw ErroCaptura(QStringLiteral("O arquivo não tem nenhum registro de produto válido"));

    indice.reconstroi();
    transacao.commit();
}

} // namespace

QString ArquivoCapturaProdutos(const QString& pasta, const QString& nomeBase) {
    return pasta + nomeBase + QStringLiteral(".txt");
}

QString ArquivoCapturaProcessado(const QString& pasta, const QString& nomeBase) {
    const qsizetype ponto = nomeBase.indexOf(QLatin1Char('.'));
    const QString prefixo = ponto < 0 ? QString() : nomeBase.left(ponto + 1);
    return pasta + prefixo + QStringLiteral("CAP") + QStringLiteral(".txt");
}

QString ArquivoCapturaEmCarga(const QString& pasta, const QString& nomeBase) {
    return pasta + nomeBase + QStringLiteral(".txt.capturando");
}

QString ArquivoCapturaRecusado(const QString& pasta, const QString& nomeBase) {
    return pasta + nomeBase + QStringLiteral(".txt.recusado");
}

ImportadorProdutos::ImportadorProdutos(db::Connection& conexao, QString usuario)
    : m_conexao(conexao), m_usuario(std::move(usuario)) {}

bool ImportadorProdutos::EmExecucao() {
    return g_emExecucao;
}

ResultadoCaptura ImportadorProdutos::Executa(db::Dataset& parametros) {
    ResultadoCaptura resultado;
    Guarda guarda;
    if (!guarda.ativo()) {
        resultado.situacao = ResultadoCaptura::Situacao::EmAndamento;
        return resultado;
    }
    const auto registraLog = [&resultado](const QString& texto) {
        resultado.linhasLog << texto;
        AdicionaLogGeral(true, texto);
        GravaLogGeral();
    };
    bool falhou = false;
    bool carregou = false;
    bool aguardando = false;
    bool ocupado = false;

    parametros.close();
    parametros.setSql(QStringLiteral("SELECT * FROM PARAMETRO"));
    parametros.open();
    if (parametros.isEmpty()) {
        MostraAviso(QStringLiteral("Não há nenhum parâmetro cadastrado!"), QStringLiteral("I"));
        return resultado;
    }

    for (parametros.first(); !parametros.eof(); parametros.next()) {
        const QString pasta = parametros.asString(QStringLiteral("PARDIRCAPMONITOR"));
        const QString nome = parametros.asString(QStringLiteral("PARNOMARQCAPPRO"));
        const bool leTributoLei =
            parametros.asString(QStringLiteral("HAB_TRIB_LEI_TRANSP")) == QLatin1String("S");

        if (!pasta.endsWith(QLatin1Char('/'))) {
            registraLog(QStringLiteral("Captura de Produtos - Diretório cadastrado incorretamente! - ") +
                        pasta);
            falhou = true;
        } else if (!QFileInfo(pasta).isDir()) {
            registraLog(QStringLiteral("Captura de Produtos - Diretório não encontrado! - ") + pasta);
            falhou = true;
        }
        if (nome.toUpper().contains(QLatin1String(".TXT"))) {
            registraLog(
                QStringLiteral("Captura de Produtos - Nome do arquivo cadastrado incorretamente! (Nome do "
                               "arquivo não deve conter e extensão do mesmo). - ") +
                nome);
            falhou = true;
        }

        const QString entrada = ArquivoCapturaProdutos(pasta, nome);
        const QString processado = ArquivoCapturaProcessado(pasta, nome);
        const QString emCarga = ArquivoCapturaEmCarga(pasta, nome);
        const auto registraErro = [&](const QString& mensagem) {
            falhou = true;
            registraLog(QStringLiteral("Erro ao capturar arquivo de Produtos - Mensagem original: ") +
                        mensagem + QStringLiteral(" - ") + entrada + processado);
        };
        const auto registraEmGravacao = [&] {
            aguardando = true;
            registraLog(QStringLiteral("Captura de Produtos - Arquivo ainda em gravação; fica para a próxima "
                                       "captura - ") +
                        entrada);
        };

        // Loads the claimed file; false when another process holds it.
        const auto processa = [&]() -> bool {
            Descritor arquivo(
                ::open(QFile::encodeName(emCarga).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            if (arquivo.fd() < 0) {
                if (errno != ENOENT) registraErro(mensagemSistema(errno) + QStringLiteral(": ") + emCarga);
                return true;
            }
            // The lock says whether another process is loading it; the inode,
            // whether the name still holds the file that was opened.
            if (::flock(arquivo.fd(), LOCK_EX | LOCK_NB) != 0) return false;
            struct stat aberto {
            }, atual{};
            if (::fstat(arquivo.fd(), &aberto) != 0 ||
                ::stat(QFile::encodeName(emCarga).constData(), &atual) != 0 || !mesmoArquivo(aberto, atual))
                return true;
            if (!S_ISREG(aberto.st_mode)) {
                registraErro(QStringLiteral("Não é um arquivo comum: ") + emCarga);
                return true;
            }

            Carga carga;
            bool carregado = false;
            bool emGravacao = false;
            try {
                {
                    db::Dataset consulta(m_conexao);
                    db::StoredProc procedimento(m_conexao, QStringLiteral("PRC_PDV_INSERE_LOG_CAP_ARQ_PROD"));
                    GravaLogCaptura(QStringLiteral("PRODUTOS"), m_usuario, procedimento,
                                    DataHoraServidor(consulta));
                }
                if (m_acompanhamento.inicio) m_acompanhamento.inicio();
                try {
                    carregaArquivo(m_conexao, arquivo.fd(), aberto, leTributoLei, m_acompanhamento, carga);
                } catch (...) {
                    if (m_acompanhamento.fim) m_acompanhamento.fim();
                    throw;
                }
                if (m_acompanhamento.fim) m_acompanhamento.fim();
                resultado.produtos = carga.produtos;
                carregado = carregou = true;
                // Committed: from here a kill only means loading the same file again.
                if (const int e = renomeia(emCarga, processado); e != 0)
                    registraErro(QStringLiteral("Não foi possível renomear o arquivo: ") +
                                 mensagemSistema(e));
                else
                    registraLog(QStringLiteral("Captura de Arquivo de Produtos - ") + entrada + processado);
            } catch (const ArquivoEmGravacao&) {
                emGravacao = true;
            } catch (const std::exception& e) {
                QString mensagem;
                if (const auto* c = dynamic_cast<const ErroCaptura*>(&e))
                    mensagem = c->mensagem;
                else if (const auto* d = dynamic_cast<const db::Error*>(&e))
                    mensagem = d->message();
                else
                    mensagem = QString::fromUtf8(e.what());
                registraErro(mensagem);
            }
            if (!carregado) {
                // The file gets its name back for the next try, unless a newer
                // one arrived meanwhile: that one wins, this one is kept aside.
                const int e = renomeiaSemSubstituir(emCarga, entrada);
                if (e == EEXIST) {
                    const QString recusado = ArquivoCapturaRecusado(pasta, nome);
                    if (renomeia(emCarga, recusado) == 0)
                        registraLog(
                            QStringLiteral("Captura de Produtos - Arquivo substituído por um mais novo "
                                           "durante a captura; o anterior ficou em ") +
                            recusado);
                }
                if (emGravacao) registraEmGravacao();
            }
            // Shown only now: a box waiting for the user must not hold the write lock.
            resultado.descartados += int(carga.descartados.size());
            for (const QString& campo : carga.descartados)
                MostraAviso(QStringLiteral("Erro na captura do arquivo de Produtos\r<") + campo +
                                QStringLiteral("> - Informe ao Administrador do Sistema"),
                            QStringLiteral("I"));
            return true;
        };

        // A claimed file left by an interrupted run is older than any waiting one.
        if (QFileInfo::exists(emCarga) && !processa()) {
            ocupado = true;
            continue;
        }
        if (!QFileInfo(entrada).isFile()) continue;
        if (QFileInfo(entrada).absoluteFilePath() == QFileInfo(processado).absoluteFilePath()) {
            registraErro(QStringLiteral("O arquivo de produtos tem o nome da cópia processada"));
            continue;
        }
        if (!estavel(entrada, m_intervaloEstabilidade)) {
            registraEmGravacao();
            continue;
        }
        if (const int e = renomeiaSemSubstituir(entrada, emCarga); e != 0) {
            if (e == EEXIST)
                ocupado = true; // another process claimed a file meanwhile
            else if (e != ENOENT)
                registraErro(QStringLiteral("Não foi possível renomear o arquivo: ") + mensagemSistema(e));
            continue;
        }
        if (!processa()) ocupado = true;
    }

    if (falhou)
        resultado.situacao = ResultadoCaptura::Situacao::Falhou;
    else if (aguardando)
        resultado.situacao = ResultadoCaptura::Situacao::Aguardando;
    else if (carregou)
        resultado.situacao = ResultadoCaptura::Situacao::Carregado;
    else if (ocupado)
        resultado.situacao = ResultadoCaptura::Situacao::EmAndamento;
    return resultado;
}

} // namespace kpdv::shell
