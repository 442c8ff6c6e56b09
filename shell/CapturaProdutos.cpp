#include "shell/CapturaProdutos.h"

#include "foundation/Biblio.h"
#include "foundation/BiblioPDV.h"
#include "foundation/Biblio_LOG.h"
#include "platform/core/Cp1252.h"
#include "platform/core/Decimal.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/Error.h"
#include "platform/db/StoredProc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kpdv::shell {

namespace {

std::atomic<bool> g_emExecucao{false};

// A failure that stops the file: its text goes into the general log line.
struct ErroCaptura : std::runtime_error {
    explicit ErroCaptura(const QString& m) : std::runtime_error(m.toStdString()), mensagem(m) {}
    QString mensagem;
};

enum class Conversao {
    Texto,           // trimmed, kept to the column's width
    Inteiro,         // must be an integer
    Numero,          // must be a number
    NumeroSeNaoZero, // must be a number; zero is not written
    NumeroDaColuna,  // blank writes nothing; otherwise must be a number
    TributoLei,      // a number, read only when HAB_TRIB_LEI_TRANSP is "S"
};

struct Campo {
    const char* coluna;
    int inicio; // 1-based
    int tamanho;
    Conversao conversao;
    int largura = 0;  // text: the column's width
    int precisao = 0; // numbers: NUMERIC(precisao, escala)
    int escala = 0;
    bool descarta = false; // not a number: the record is skipped with a message
};

// The product record, in file order (the first error met is the one reported).
const std::array<Campo, 29> kLayout = {{
    {"PROCOD", 5, 25, Conversao::Texto, 25},
    {"PRODES", 31, 60, Conversao::Texto, 60},
    {"PROALI", 92, 13, Conversao::Inteiro, 0, 0, 0, true},
    {"PROVEN", 106, 13, Conversao::Numero, 0, 9, 2},
    {"PROUND", 120, 5, Conversao::Texto, 2},
    {"PROREDICM", 126, 13, Conversao::Numero, 0, 9, 2, true},
    {"PROVRCUSTO", 140, 13, Conversao::NumeroSeNaoZero, 0, 9, 2},
    {"PRODESC", 154, 13, Conversao::NumeroSeNaoZero, 0, 9, 2},
    {"PROVRCMS", 168, 7, Conversao::NumeroSeNaoZero, 0, 9, 2},
    {"PROCODINT", 176, 11, Conversao::Inteiro},
    {"PROTXTFISAPLTOD", 187, 1, Conversao::Texto, 1},
    {"PROFATOR", 189, 10, Conversao::Numero, 0, 9, 3, true},
    {"PROPE", 203, 10, Conversao::Numero, 0, 9, 3, true},
    {"PROOBRFATUNDAUX", 214, 1, Conversao::Texto, 1},
    {"DESCR_IMP", 216, 60, Conversao::Texto, 60},
    {"TRIB_LEI_TRANSP", 277, 13, Conversao::TributoLei, 0, 15, 2},
    {"PRONCM", 294, 8, Conversao::Texto, 8},
    {"PROCST_ICMS", 303, 3, Conversao::Texto, 3},
    {"PROCST_PIS", 307, 2, Conversao::Texto, 2},
    {"PROALIQ_PIS", 310, 16, Conversao::NumeroDaColuna, 0, 15, 4},
    {"PROCST_COFINS", 327, 2, Conversao::Texto, 2},
    {"PROALIQ_COFINS", 330, 16, Conversao::NumeroDaColuna, 0, 15, 4},
    {"PROCST_IPI", 347, 2, Conversao::Texto, 2},
    {"PROALIQ_IPI", 350, 9, Conversao::NumeroDaColuna, 0, 8, 4},
    {"PROFATOR_QTD_TRIB", 360, 16, Conversao::NumeroDaColuna, 0, 15, 3},
    {"PROVLR_IPI_PAUTA", 377, 16, Conversao::NumeroDaColuna, 0, 15, 4},
    {"PROORIGEM_MERC", 394, 1, Conversao::Texto, 1},
    {"PROCFOP", 396, 4, Conversao::Texto, 4},
    {"PROCODBARPE", 401, 14, Conversao::Texto, 25},
}};

// A line longer than this is not a product file's line.
constexpr qint64 kLinhaMaxima = 65536;

QString sqlInsercao() {
    QStringList colunas, valores;
    for (const Campo& c : kLayout) {
        colunas << QString::fromLatin1(c.coluna);
        valores << QStringLiteral("?");
    }
    return QStringLiteral("INSERT INTO PRODUTOS (") + colunas.join(QLatin1Char(',')) +
           QStringLiteral(") VALUES (") + valores.join(QLatin1Char(',')) + QLatin1Char(')');
}

// The station's notation: optional sign, digits, decimal comma, no thousands
// separator. Anything else (a point included) is not a number.
bool leNumero(QStringView texto, Decimal& valor) {
    if (texto.isEmpty()) return false;
    int i = 0;
    bool negativo = false;
    if (texto[0] == u'-' || texto[0] == u'+') {
        negativo = texto[0] == u'-';
        ++i;
    }
    QString digitos;
    int casas = -1;
    int algarismos = 0;
    for (; i < texto.size(); ++i) {
        const QChar ch = texto[i];
        if (ch >= u'0' && ch <= u'9') {
            digitos += ch;
            ++algarismos;
            if (casas >= 0) ++casas;
        } else if (ch == u',' && casas < 0) {
            casas = 0;
        } else {
            return false;
        }
    }
    if (algarismos == 0) return false;
    QString normal = digitos;
    if (casas > 0) normal.insert(normal.size() - casas, QLatin1Char('.'));
    if (negativo) normal.prepend(QLatin1Char('-'));
    return Decimal::tryParse(normal, valor);
}

bool leInteiro(QStringView texto, qint64& valor) {
    if (texto.isEmpty()) return false;
    for (int i = 0; i < texto.size(); ++i) {
        const QChar ch = texto[i];
        if (!(ch >= u'0' && ch <= u'9') && !(i == 0 && (ch == u'-' || ch == u'+'))) return false;
    }
    bool ok = false;
    valor = texto.toString().toLongLong(&ok);
    return ok;
}

QString nomeCampo(const Campo& c) {
    return QString::fromLatin1(c.coluna);
}

// Fits a number to NUMERIC(p, s) as the database would store it.
Decimal ajustaColuna(const Campo& c, const Decimal& valor, QStringView texto) {
    const Decimal r = valor.rounded(c.escala, Rounding::HalfUp);
    QString digitos = r.abs().toString(c.escala);
    digitos.remove(QLatin1Char('.'));
    while (digitos.size() > c.escala + 1 && digitos.startsWith(QLatin1Char('0')))
        digitos.remove(0, 1);
    if (digitos.size() > c.precisao)
        throw ErroCaptura(nomeCampo(c) + QStringLiteral(" fora da faixa da coluna: '") + texto.toString() +
                          QLatin1Char('\''));
    return r;
}

struct Registro {
    std::array<QVariant, kLayout.size()> valores;
    QString campoDescartado; // set when the record is skipped
};

Registro montaRegistro(const QString& linha, bool leTributoLei) {
    Registro r;
    for (size_t i = 0; i < kLayout.size(); ++i) {
        const Campo& c = kLayout[i];
        const QStringView texto = QStringView(linha).mid(c.inicio - 1, c.tamanho).trimmed();
        QVariant& v = r.valores[i];
        switch (c.conversao) {
        case Conversao::Texto:
            v = texto.left(c.largura).toString();
            break;
        case Conversao::Inteiro: {
            qint64 n = 0;
            if (!leInteiro(texto, n) || n < INT32_MIN || n > INT32_MAX) {
                if (c.descarta) {
                    r.campoDescartado = nomeCampo(c);
                    return r;
                }
                throw ErroCaptura(nomeCampo(c) + QStringLiteral(" não é um número inteiro válido: '") +
                                  texto.toString() + QLatin1Char('\''));
            }
            v = int(n);
            break;
        }
        case Conversao::Numero:
        case Conversao::NumeroSeNaoZero:
        case Conversao::NumeroDaColuna:
        case Conversao::TributoLei: {
            if (c.conversao == Conversao::TributoLei && !leTributoLei) break;
            if (c.conversao == Conversao::NumeroDaColuna && texto.isEmpty()) break;
            Decimal d;
            if (!leNumero(texto, d)) {
                if (c.descarta) {
                    r.campoDescartado = nomeCampo(c);
                    return r;
                }
                throw ErroCaptura(nomeCampo(c) + QStringLiteral(" não é um número válido: '") +
                                  texto.toString() + QLatin1Char('\''));
            }
            d = ajustaColuna(c, d, texto);
            if (c.conversao == Conversao::NumeroSeNaoZero && d.isZero()) break;
            v = d.toString();
            break;
        }
        }
    }
    return r;
}

QString mensagemBanco(const QSqlError& e) {
    const QString texto = e.databaseText().trimmed();
    return texto.isEmpty() ? e.text().trimmed() : texto;
}

bool ehRegistroProduto(const QString& linha) {
    return linha.left(3).trimmed() == QLatin1String("PRO");
}

// Control characters have no place in a text record (NUL marks a binary file).
int controleNaLinha(const QByteArray& bytes) {
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b < 0x20 && b != '\t') || b == 0x7F) return b;
    }
    return -1;
}

// Tells a UTF-8 record from a Windows-1252 one: Portuguese Windows-1252 text
// almost never forms valid multi-byte UTF-8 sequences, UTF-8 text always does.
class DetectorUtf8 {
public:
    void le(const QByteArray& bytes) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
        const qsizetype n = bytes.size();
        for (qsizetype i = 0; i < n;) {
            const unsigned char b = p[i];
            if (b < 0x80) {
                ++i;
                continue;
            }
            int seguintes = 0;
            if (b >= 0xC2 && b <= 0xDF)
                seguintes = 1;
            else if (b >= 0xE0 && b <= 0xEF)
                seguintes = 2;
            else if (b >= 0xF0 && b <= 0xF4)
                seguintes = 3;
            else {
                m_invalido = true;
                return;
            }
            if (i + seguintes >= n) {
                m_invalido = true;
                return;
            }
            for (int k = 1; k <= seguintes; ++k) {
                if ((p[i + k] & 0xC0) != 0x80) {
                    m_invalido = true;
                    return;
                }
            }
            m_multibyte = true;
            i += seguintes + 1;
        }
    }
    bool ehUtf8() const { return m_multibyte && !m_invalido; }

private:
    bool m_multibyte = false;
    bool m_invalido = false;
};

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
        if (m_existe)
            m_conexao.exec(QStringLiteral("INSERT INTO PRODUTOS_FTS(PRODUTOS_FTS) VALUES ('rebuild')"));
        for (const auto& g : m_gatilhos)
            m_conexao.exec(g.second);
    }

private:
    db::Connection& m_conexao;
    std::vector<std::pair<QString, QString>> m_gatilhos;
    bool m_existe = false;
};

bool renomeia(const QString& de, const QString& para, QString& erro) {
    // POSIX rename replaces an older processed copy in the same step.
    if (std::rename(QFile::encodeName(de).constData(), QFile::encodeName(para).constData()) == 0) return true;
    erro = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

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

} // namespace

QString ArquivoCapturaProdutos(const QString& pasta, const QString& nomeBase) {
    return pasta + nomeBase + QStringLiteral(".txt");
}

QString ArquivoCapturaProcessado(const QString& pasta, const QString& nomeBase) {
    const qsizetype ponto = nomeBase.indexOf(QLatin1Char('.'));
    const QString prefixo = ponto < 0 ? QString() : nomeBase.left(ponto + 1);
    return pasta + prefixo + QStringLiteral("CAP") + QStringLiteral(".txt");
}

ImportadorProdutos::ImportadorProdutos(db::Connection& conexao, QString usuario)
    : m_conexao(conexao), m_usuario(std::move(usuario)) {}

bool ImportadorProdutos::EmExecucao() {
    return g_emExecucao;
}

namespace {

// Fills `carga` as it goes, so the records skipped before a failure are still known.
void carregaArquivo(db::Connection& conexao, const QString& entrada, const QString& processado,
                    bool leTributoLei, const AcompanhamentoCaptura& acomp, Carga& carga) {
    if (QFileInfo(entrada).absoluteFilePath() == QFileInfo(processado).absoluteFilePath())
        throw ErroCaptura(QStringLiteral("O arquivo de produtos tem o nome da cópia processada"));

    QFile arquivo(entrada);
    if (!arquivo.open(QIODevice::ReadOnly)) throw ErroCaptura(arquivo.errorString());

    db::Transaction transacao(conexao);
    IndiceDescricao indice(conexao);
    indice.desliga();
    conexao.exec(QStringLiteral("DELETE FROM PRODUTOS"));

    // One statement prepared once and bound per row: the hot loop of a load.
    QSqlQuery insercao(conexao.database());
    if (!insercao.prepare(sqlInsercao())) throw ErroCaptura(mensagemBanco(insercao.lastError()));

    QByteArray buffer(kLinhaMaxima + 1, Qt::Uninitialized);
    int numero = 0;
    while (!arquivo.atEnd()) {
        const qint64 lidos = arquivo.readLine(buffer.data(), buffer.size());
        if (lidos < 0) throw ErroCaptura(arquivo.errorString());
        ++numero;
        QByteArray bytes = QByteArray::fromRawData(buffer.constData(), lidos);
        if (lidos >= kLinhaMaxima && !bytes.endsWith('\n') && !arquivo.atEnd())
            throw ErroCaptura(
                QStringLiteral("Linha %1 com mais de %2 caracteres").arg(numero).arg(kLinhaMaxima));
        if (bytes.endsWith('\n')) bytes.chop(1);
        if (bytes.endsWith('\r')) bytes.chop(1);
        if (numero == 1 && bytes.startsWith("\xEF\xBB\xBF"))
            throw ErroCaptura(
                QStringLiteral("Arquivo em UTF-8; o arquivo de produtos deve estar em Windows-1252"));
        if (bytes.contains('\0'))
            throw ErroCaptura(
                QStringLiteral("Linha %1 contém bytes nulos: não é um arquivo de texto").arg(numero));
        const QString linha = fromCp1252(bytes);
        if (!ehRegistroProduto(linha)) continue;
        if (const int b = controleNaLinha(bytes); b >= 0)
            throw ErroCaptura(QStringLiteral("Linha %1 contém o caractere de controle 0x%2")
                                  .arg(numero)
                                  .arg(b, 2, 16, QLatin1Char('0')));
        // Read as Windows-1252, a UTF-8 record shifts its columns: prices would land wrong.
        DetectorUtf8 utf8;
        utf8.le(bytes);
        if (utf8.ehUtf8())
            throw ErroCaptura(
                QStringLiteral("Linha %1 em UTF-8; o arquivo de produtos deve estar em Windows-1252")
                    .arg(numero));
        Registro r;
        try {
            r = montaRegistro(linha, leTributoLei);
        } catch (const ErroCaptura& e) {
            throw ErroCaptura(QStringLiteral("Linha %1: ").arg(numero) + e.mensagem);
        }
        if (!r.campoDescartado.isEmpty()) {
            carga.descartados << r.campoDescartado;
            continue;
        }
        for (size_t i = 0; i < kLayout.size(); ++i)
            insercao.bindValue(int(i), r.valores[i]);
        if (!insercao.exec())
            throw ErroCaptura(QStringLiteral("Linha %1: ").arg(numero) + mensagemBanco(insercao.lastError()));
        ++carga.produtos;
        if (acomp.progresso && numero % 4096 == 0) acomp.progresso();
    }
    // An empty catalogue would leave the checkout with nothing to sell.
    if (carga.produtos == 0)
        throw ErroCaptura(QStringLiteral("O arquivo não tem nenhum registro de produto válido"));

    indice.reconstroi();
    arquivo.close();

    QString erro;
    if (!renomeia(entrada, processado, erro))
        throw ErroCaptura(QStringLiteral("Não foi possível renomear o arquivo: ") + erro);
    try {
        transacao.commit();
    } catch (...) {
        QString ignorado;
        renomeia(processado, entrada, ignorado); // the file waits for the next try
        throw;
    }
}

} // namespace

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
        if (!QFileInfo(entrada).isFile()) continue;
        const QString processado = ArquivoCapturaProcessado(pasta, nome);

        Carga carga;
        try {
            {
                db::Dataset consulta(m_conexao);
                db::StoredProc procedimento(m_conexao, QStringLiteral("PRC_PDV_INSERE_LOG_CAP_ARQ_PROD"));
                GravaLogCaptura(QStringLiteral("PRODUTOS"), m_usuario, procedimento,
                                DataHoraServidor(consulta));
            }
            if (m_acompanhamento.inicio) m_acompanhamento.inicio();
            try {
                carregaArquivo(m_conexao, entrada, processado, leTributoLei, m_acompanhamento, carga);
            } catch (...) {
                if (m_acompanhamento.fim) m_acompanhamento.fim();
                throw;
            }
            if (m_acompanhamento.fim) m_acompanhamento.fim();
            resultado.produtos = carga.produtos;
            carregou = true;
            registraLog(QStringLiteral("Captura de Arquivo de Produtos - ") + entrada + processado);
        } catch (const std::exception& e) {
            QString mensagem;
            if (const auto* c = dynamic_cast<const ErroCaptura*>(&e))
                mensagem = c->mensagem;
            else if (const auto* d = dynamic_cast<const db::Error*>(&e))
                mensagem = d->message();
            else
                mensagem = QString::fromUtf8(e.what());
            falhou = true;
            registraLog(QStringLiteral("Erro ao capturar arquivo de Produtos - Mensagem original: ") +
                        mensagem + QStringLiteral(" - ") + entrada + processado);
        }
        // Shown only now: a box waiting for the user must not hold the write lock.
        resultado.descartados += int(carga.descartados.size());
        for (const QString& campo : carga.descartados)
            MostraAviso(QStringLiteral("Erro na captura do arquivo de Produtos\r<") + campo +
                            QStringLiteral("> - Informe ao Administrador do Sistema"),
                        QStringLiteral("I"));
    }

    if (falhou)
        resultado.situacao = ResultadoCaptura::Situacao::Falhou;
    else if (carregou)
        resultado.situacao = ResultadoCaptura::Situacao::Carregado;
    return resultado;
}

} // namespace kpdv::shell
