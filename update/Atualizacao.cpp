#include "update/Atualizacao.h"

#include "foundation/Biblio.h"
#include "foundation/ChaveCripto.h"
#include "installer/Pacote.h"
#include "platform/core/Cp1252.h"
#include "platform/db/Connection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringDecoder>
#include <QUrl>

#include <curl/curl.h>

#include <mutex>

namespace kpdv::update {

namespace {

QSqlQuery primeiraLinha(db::Connection& c, const QString& sql) {
    c.ensureOpen();
    QSqlQuery q(c.database());
    if (!q.exec(sql)) throw db::Error(q.lastError().text());
    q.next();
    return q;
}

} // namespace

ServidorFtp LeServidor(db::Connection& retaguarda) {
    QSqlQuery q = primeiraLinha(
        retaguarda, QStringLiteral("SELECT FTP, FTP_USUARIO, FTP_SENHA, FTP_PASTA FROM TPARAMETROS"));
    if (!q.isValid()) return {};
    const QChar chave = ChaveCriptografia();
    auto d = [&](int i) { return Criptografa(q.value(i).toString(), QLatin1Char('D'), chave); };
    return {d(0).trimmed(), d(1), d(2), d(3).trimmed()};
}

Loja LeLoja(db::Connection& retaguarda) {
    QSqlQuery q = primeiraLinha(retaguarda, QStringLiteral("SELECT RAZAO_SOCIAL, FANTASIA FROM TEMPRESA"));
    if (!q.isValid()) return {};
    return {q.value(0).toString(), q.value(1).toString()};
}

QString LeSerieSat(db::Connection& local) {
    QSqlQuery q = primeiraLinha(local, QStringLiteral("SELECT SAT_NR_SERIE_EQP FROM PARAMETROS_SAT"));
    return q.isValid() ? q.value(0).toString() : QString();
}

QString PacoteDaLoja(const QByteArray& listaIni, const QString& fantasia) {
    // The list may come from a Windows editor: UTF-8 when it decodes, else Windows-1252.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString texto = utf8(listaIni);
    if (utf8.hasError()) texto = fromCp1252(listaIni);
    if (texto.startsWith(QChar(0xFEFF))) texto.remove(0, 1);
    bool naSecao = false;
    const QString chave = fantasia.trimmed();
    for (QString linha : texto.split(QLatin1Char('\n'))) {
        linha = linha.trimmed();
        if (linha.isEmpty() || linha.startsWith(QLatin1Char(';'))) continue;
        if (linha.startsWith(QLatin1Char('[')) && linha.endsWith(QLatin1Char(']'))) {
            naSecao = linha.mid(1, linha.size() - 2)
                          .trimmed()
                          .compare(QStringLiteral("EMPRESA"), Qt::CaseInsensitive) == 0;
            continue;
        }
        const int igual = linha.indexOf(QLatin1Char('='));
        if (!naSecao || igual < 0) continue;
        if (linha.left(igual).trimmed().compare(chave, Qt::CaseInsensitive) == 0) {
            const QString valor = linha.mid(igual + 1).trimmed();
            return valor.isEmpty() ? QStringLiteral("ERRO") : valor;
        }
    }
    return QStringLiteral("ERRO");
}

QString VersaoAlvo(const QString& nomePacote) {
    const int primeiro = nomePacote.indexOf(QLatin1Char('V'));
    const int segundo = primeiro < 0 ? -1 : nomePacote.indexOf(QLatin1Char('V'), primeiro + 1);
    return segundo < 0 ? QString() : nomePacote.mid(segundo + 1);
}

QStringList ArgumentosInstalador(const QString& token, const QString& pacote, const QString& versao,
                                 const Loja& loja, const QString& serieSat) {
    // The responsible user is always the maker's.
    return {token, pacote, versao, loja.fantasia, loja.razaoSocial, QStringLiteral("TARVELLO"), serieSat};
}

namespace {

struct Destino {
    QFile* arquivo;
    const std::atomic_bool* cancelar;
    const Progresso* progresso;
    qint64 inicio;
};

size_t grava(char* dados, size_t tamanho, size_t n, void* usuario) {
    auto* d = static_cast<Destino*>(usuario);
    const qint64 bytes = qint64(tamanho * n);
    return d->arquivo->write(dados, bytes) == bytes ? size_t(bytes) : 0;
}

int andamento(void* usuario, curl_off_t total, curl_off_t recebido, curl_off_t, curl_off_t) {
    auto* d = static_cast<Destino*>(usuario);
    if (d->cancelar && d->cancelar->load()) return 1;
    if (d->progresso && *d->progresso)
        (*d->progresso)(d->inicio + recebido, total > 0 ? d->inicio + total : 0);
    return 0;
}

QByteArray urlDe(const ServidorFtp& s, const QString& remoto) {
    QByteArray caminho;
    const QStringList partes =
        (s.pasta + QLatin1Char('/') + remoto).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& p : partes)
        caminho += '/' + QUrl::toPercentEncoding(p);
    return "ftp://" + s.host.toUtf8() + caminho;
}

} // namespace

Transferencia BaixaFtp(const ServidorFtp& servidor, const QString& remoto, const QString& local,
                       const Progresso& progresso, const std::atomic_bool* cancelar, int tempoLimiteMs) {
    static std::once_flag inicio;
    std::call_once(inicio, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Transferencia t;
    if (servidor.host.isEmpty()) {
        t.erroConexao = true;
        t.erro = QStringLiteral("servidor de atualizações não configurado");
        return t;
    }
    QFile arquivo(local);
    if (!arquivo.open(QIODevice::Append)) {
        t.erro = QStringLiteral("%1 não pode ser gravado").arg(local);
        return t;
    }
    const qint64 jaTem = arquivo.size();
    CURL* curl = curl_easy_init();
    const QByteArray url = urlDe(servidor, remoto);
    const QByteArray usuario = servidor.usuario.toUtf8(), senha = servidor.senha.toUtf8();
    Destino destino{&arquivo, cancelar, &progresso, jaTem};
    char erro[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, usuario.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, senha.constData());
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &grava);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &destino);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &andamento);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &destino);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, erro);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(tempoLimiteMs));
    // A server that stops sending is given up after the same time.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(std::max(1, tempoLimiteMs / 1000)));
    if (jaTem > 0) curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, curl_off_t(jaTem));
    const CURLcode c = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    arquivo.close();
    if (c == CURLE_OK) {
        t.ok = true;
        return t;
    }
    t.erroConexao = c == CURLE_COULDNT_CONNECT || c == CURLE_COULDNT_RESOLVE_HOST ||
                    c == CURLE_LOGIN_DENIED ||
                    (c == CURLE_OPERATION_TIMEDOUT && arquivo.size() == jaTem && jaTem == 0);
    t.naoEncontrado = c == CURLE_REMOTE_FILE_NOT_FOUND;
    t.erro = QString::fromUtf8(*erro ? erro : curl_easy_strerror(c));
    if (c == CURLE_BAD_DOWNLOAD_RESUME) QFile::remove(local); // the local part is longer than the file
    return t;
}

QString MensagemVerificacao(Verificacao::Resultado resultado, QString* tipo) {
    using R = Verificacao::Resultado;
    if (tipo) *tipo = resultado == R::JaAtualizado ? QStringLiteral("I") : QStringLiteral("E");
    switch (resultado) {
    case R::ErroConexao:
        return QStringLiteral("Erro na conexão com o servidor!");
    case R::NaoListada:
        return QStringLiteral(
            "Nenhuma atualização disponível! Favor entrar em contato com o suporte técnico");
    case R::JaAtualizado:
        return QStringLiteral("Não há novas atualizações disponíveis!");
    case R::ErroIntegridade:
        return QStringLiteral("O pacote de atualizações recebido não é autêntico ou está corrompido e foi "
                              "descartado!") +
               QLatin1Char('\r') + QStringLiteral("Favor entrar em contato com o suporte técnico");
    case R::ErroDownload:
    case R::Baixado:
        break;
    }
    return QStringLiteral("Erro na atualização, Favor tentar novamente mais tarde");
}

Verificacao VerificaEBaixa(const ServidorFtp& servidor, const QString& fantasia, const QString& versaoAtual,
                           const QString& pastaPrograma, const QByteArray& chavePublica,
                           const Etapas& etapas) {
    using R = Verificacao::Resultado;
    Verificacao v;
    auto status = [&](const QString& s) {
        if (etapas.status) etapas.status(s);
    };
    const QDir pasta(pastaPrograma);
    // 7. The list is always fetched whole: a stale part of it would mislead.
    status(QStringLiteral("Procurando por novas atualizações..."));
    const QString temp = pasta.filePath(QStringLiteral("temp.up_"));
    QFile::remove(temp);
    const Transferencia lista =
        BaixaFtp(servidor, QStringLiteral("KestroPdvSAT/KestroPdvSAT.ini"), temp, {}, etapas.cancelar);
    QByteArray ini;
    {
        QFile f(temp);
        if (f.open(QIODevice::ReadOnly)) ini = f.read(1 << 20);
    }
    QFile::remove(temp);
    if (!lista.ok) {
        v.resultado = lista.erroConexao ? R::ErroConexao : R::ErroDownload;
        v.erro = lista.erro;
        if (lista.naoEncontrado) v.resultado = R::NaoListada;
        return v;
    }
    // 8.
    v.nomePacote = PacoteDaLoja(ini, fantasia);
    if (v.nomePacote == QStringLiteral("ERRO") ||
        !installer::LeNomePacote(v.nomePacote + QStringLiteral(".qpk"))) {
        v.resultado = R::NaoListada;
        return v;
    }
    // 9, 10. Versions compared as numbers.
    status(QStringLiteral("Verificando versão da atualização..."));
    const auto ordem = installer::ComparaVersoes(versaoAtual, VersaoAlvo(v.nomePacote));
    if (!ordem || *ordem >= 0) {
        v.resultado = R::JaAtualizado;
        return v;
    }
    // 11.
    const QString pastaLocal = pasta.filePath(QStringLiteral("Atualizacoes"));
    QDir().mkpath(pastaLocal);
    v.pacote = QDir(pastaLocal).filePath(v.nomePacote + QStringLiteral(".qpk"));
    const QString assinatura = installer::ArquivoAssinatura(v.pacote);
    const QString remoto = QStringLiteral("KestroPdvSAT/") + v.nomePacote + QLatin1Char('/') + v.nomePacote +
                           QStringLiteral(".qpk");
    status(QStringLiteral("Baixando pacote de atualizações...") + QLatin1Char('\n') + v.nomePacote +
           QStringLiteral(".qpk"));
    for (int tentativa = 0; tentativa < 2; ++tentativa) {
        const bool retomou = QFileInfo(v.pacote).size() > 0;
        const Transferencia p = BaixaFtp(servidor, remoto, v.pacote, etapas.progresso, etapas.cancelar);
        if (!p.ok) {
            v.resultado = p.erroConexao ? R::ErroConexao : R::ErroDownload;
            v.erro = p.erro;
            return v;
        }
        // The signature is small: always fetched whole.
        QFile::remove(assinatura);
        const Transferencia s =
            BaixaFtp(servidor, remoto + QStringLiteral(".sig"), assinatura, {}, etapas.cancelar);
        if (!s.ok && !s.naoEncontrado) {
            v.resultado = s.erroConexao ? R::ErroConexao : R::ErroDownload;
            v.erro = s.erro;
            return v;
        }
        QString motivo;
        if (installer::VerificaArquivo(v.pacote, assinatura, chavePublica, &motivo)) {
            v.resultado = R::Baixado;
            return v;
        }
        // A bad file is never kept: a resumed one is fetched once more from the start.
        QFile::remove(v.pacote);
        QFile::remove(assinatura);
        v.resultado = R::ErroIntegridade;
        v.erro = motivo;
        if (!retomou) break;
    }
    return v;
}

} // namespace kpdv::update
