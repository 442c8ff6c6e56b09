/*
 * Holds the logic of two command-line tools as plain functions that take their arguments without
 * the program name and return the exit code. Qelnet unpacks a password-protected zip; KestroPack
 * makes a key pair, builds a signed update package, or checks one. In KestroPack, 0 means done, 1
 * means the work failed and 2 means the arguments were unusable. Messages go to the streams passed
 * in, so neither function touches the console itself.
 */
#include "installer/Ferramentas.h"

#include "installer/Pacote.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sodium.h>

namespace kpdv::installer {

// Options may come in any order and a repeated one replaces the earlier value. The exit code is
// the numeric value of Extracao::Codigo, with Uso for every argument error, so renumbering that
// enum changes what callers of the tool see.
int Qelnet(const QStringList& argumentos, QTextStream& erro) {
    const int uso = int(Extracao::Codigo::Uso);
    QString senha, arquivo, pasta;
    // Kept apart from the text so that "-pass=" is accepted as an empty password, while leaving
    // the option out is a usage error.
    bool temSenha = false;
    qint64 limite = kLimiteExtracao;
    for (int i = 0; i < argumentos.size(); ++i) {
        const QString& a = argumentos[i];
        if (a.startsWith(QStringLiteral("-pass="))) {
            senha = a.mid(6);
            temSenha = true;
        } else if (a.startsWith(QStringLiteral("-max="))) {
            bool ok = false;
            limite = a.mid(5).toLongLong(&ok);
            // ok is false for empty text, for trailing letters as in "-max=10MB" and for numbers
            // beyond 64 bits; zero and negative limits are refused too.
            if (!ok || limite <= 0) {
                erro << "Qelnet: limite inválido: " << a << Qt::endl;
                return uso;
            }
        } else if (a == QStringLiteral("-extr")) {
            // Both values must exist before they are read: with -extr at index 1, at least 4
            // arguments are needed. They are taken as they stand, even when they begin with a
            // dash.
            if (i + 2 >= argumentos.size()) {
                erro << "Qelnet: -extr pede o arquivo e a pasta de destino" << Qt::endl;
                return uso;
            }
            arquivo = argumentos[i + 1];
            pasta = argumentos[i + 2];
            i += 2;
        } else if (a == QStringLiteral("-dir=relative") || a == QStringLiteral("-over=all") ||
                   a == QStringLiteral("-path=specify") || a == QStringLiteral("-silent") ||
                   a == QStringLiteral("-nozipextension")) {
            // The only behaviour there is: folders kept, files overwritten, nothing shown.
        } else {
            erro << "Qelnet: opção desconhecida: " << a << Qt::endl;
            return uso;
        }
    }
    if (arquivo.isEmpty() || pasta.isEmpty() || !temSenha) {
        erro << "uso: Qelnet -pass=SENHA -extr ARQUIVO PASTA" << Qt::endl;
        return uso;
    }
    const Extracao r = ExtraiZip(arquivo, pasta, senha, limite);
    if (r.codigo != Extracao::Codigo::Ok) erro << "Qelnet: " << r.mensagem << Qt::endl;
    return int(r.codigo);
}

namespace {

bool gravaTexto(const QString& caminho, const QByteArray& texto, QFileDevice::Permissions permissoes,
                QString* erro) {
    // QSaveFile writes to a temporary file and puts it in place only on commit, so a failed write
    // leaves an existing target as it was. Permissions are set before commit, so a secret key does
    // not appear under its final name with wider access.
    QSaveFile f(caminho);
    if (!f.open(QIODevice::WriteOnly) || f.write(texto) != texto.size() || !f.setPermissions(permissoes) ||
        !f.commit()) {
        *erro = QStringLiteral("%1 não pode ser gravado: %2").arg(caminho, f.errorString());
        return false;
    }
    return true;
}

// Options "--name value" before the positional arguments.
struct Linha {
    // Keyed without the leading dashes; a repeated option keeps its last value.
    QHash<QString, QString> opcoes;
    QStringList posicionais;
    QString erro;
};

// Stops at the first error, leaving the other fields incomplete, so callers must test erro first.
// Options are recognised between and after positional arguments too: "A --key k B" gives key = k
// and the positionals A, B.
Linha separa(const QStringList& args, const QStringList& conhecidas) {
    Linha l;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i].startsWith(QStringLiteral("--"))) {
            const QString nome = args[i].mid(2);
            if (!conhecidas.contains(nome)) {
                l.erro = QStringLiteral("opção desconhecida: ") + args[i];
                return l;
            }
            if (i + 1 >= args.size()) {
                l.erro = QStringLiteral("falta o valor de ") + args[i];
                return l;
            }
            // The next argument is the value whatever it looks like, and the increment keeps it
            // from being read again as an option or positional.
            l.opcoes.insert(nome, args[++i]);
        } else {
            l.posicionais << args[i];
        }
    }
    return l;
}

constexpr auto kUso =
    "uso: kestro-pack keygen PASTA\n"
    "     kestro-pack build --key SEC --token TOKEN --from VERSAO --to VERSAO ORIGEM PASTA_SAIDA\n"
    "     kestro-pack verify --key PUB PACOTE\n";

} // namespace

int KestroPack(const QStringList& argumentos, QTextStream& saida, QTextStream& erro) {
    // Must come first, because first() on an empty list is not allowed.
    if (argumentos.isEmpty()) {
        erro << kUso;
        return 2;
    }
    const QString comando = argumentos.first();
    const QStringList resto = argumentos.mid(1);
    QString falha;
    try {
        if (comando == QStringLiteral("keygen")) {
            // The prefix test keeps a mistyped option from becoming the name of a new folder.
            if (resto.size() != 1 || resto[0].startsWith(QStringLiteral("--"))) {
                erro << kUso;
                return 2;
            }
            const QDir pasta(resto[0]);
            if (!QDir().mkpath(pasta.path())) {
                erro << "kestro-pack: pasta " << pasta.path() << " não pode ser criada" << Qt::endl;
                return 1;
            }
            const QString pub = pasta.filePath(QStringLiteral("kestro-pack.pub"));
            const QString sec = pasta.filePath(QStringLiteral("kestro-pack.sec"));
            // Either file alone is enough to stop, so an existing key is not overwritten by a new
            // pair.
            if (QFile::exists(sec) || QFile::exists(pub)) {
                erro << "kestro-pack: já existe um par de chaves em " << pasta.path() << Qt::endl;
                return 1;
            }
            ParChaves par = GeraChaves();
            // The hex text is a second copy of the secret, held in a variable so that it can be
            // wiped as well.
            QByteArray secHex = par.secreta.toHex() + '\n';
            const bool ok =
                gravaTexto(sec, secHex, QFileDevice::ReadOwner | QFileDevice::WriteOwner, &falha) &&
                gravaTexto(pub, par.publica.toHex() + '\n',
                           QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                               QFileDevice::ReadOther,
                           &falha);
            // Wiped before the result is tested, so that success and failure both pass through
            // here.
            sodium_memzero(par.secreta.data(), size_t(par.secreta.size()));
            sodium_memzero(secHex.data(), size_t(secHex.size()));
            if (!ok) {
                erro << "kestro-pack: " << falha << Qt::endl;
                return 1;
            }
            saida << pub << '\n' << sec << Qt::endl;
            return 0;
        }
        if (comando == QStringLiteral("build")) {
            const Linha l = separa(resto, {QStringLiteral("key"), QStringLiteral("token"),
                                           QStringLiteral("from"), QStringLiteral("to")});
            // separa refuses unknown names and the hash merges repeated ones, so four entries
            // prove that key, token, from and to are all present.
            if (!l.erro.isEmpty() || l.posicionais.size() != 2 || l.opcoes.size() != 4) {
                if (!l.erro.isEmpty()) erro << "kestro-pack: " << l.erro << '\n';
                erro << kUso;
                return 2;
            }
            const QString token = l.opcoes.value(QStringLiteral("token"));
            if (token.size() != 8) {
                erro << "kestro-pack: o token deve ter 8 caracteres" << Qt::endl;
                return 2;
            }
            const QString de = l.opcoes.value(QStringLiteral("from")),
                          para = l.opcoes.value(QStringLiteral("to"));
            const auto ordem = ComparaVersoes(de, para);
            if (!ordem) {
                erro << "kestro-pack: versão inválida" << Qt::endl;
                return 2;
            }
            if (*ordem >= 0) {
                erro << "kestro-pack: a versão de destino deve ser maior que a de origem" << Qt::endl;
                return 2;
            }
            const QString nome = MontaNomePacote(de, para);
            const QDir origem(l.posicionais[0]);
            // Reading the name back yields the versions in the spelling the package name uses, and
            // the source folders must be called V plus exactly that text.
            const auto nomes = LeNomePacote(nome);
            for (const QString& v : {nomes->de, nomes->para}) {
                if (!QFileInfo(origem.filePath(QLatin1Char('V') + v)).isDir()) {
                    erro << "kestro-pack: falta a pasta V" << v << " em " << origem.path() << Qt::endl;
                    return 1;
                }
            }
            // Read before the output folder is created, so an exception over the key leaves
            // nothing behind.
            QByteArray secreta = LeChave(l.opcoes.value(QStringLiteral("key")), crypto_sign_SECRETKEYBYTES);
            const QDir saidaDir(l.posicionais[1]);
            if (!QDir().mkpath(saidaDir.path())) {
                erro << "kestro-pack: pasta " << saidaDir.path() << " não pode ser criada" << Qt::endl;
                return 1;
            }
            const QString pacote = saidaDir.filePath(nome + QStringLiteral(".qpk"));
            // The zip is built and signed under this name, so the .qpk name appears only once both
            // steps have succeeded. Renaming does not alter the signed bytes.
            const QString temporario = pacote + QStringLiteral(".tmp");
            QFile::remove(temporario);
            CriaZip(origem.path(), temporario, token);
            const QByteArray sig = AssinaArquivo(temporario, secreta);
            sodium_memzero(secreta.data(), size_t(secreta.size()));
            // QFile::rename does not overwrite, so a package from an earlier build has to go
            // first.
            QFile::remove(pacote);
            // The signature is written only after the rename worked. If the rename fails, falha is
            // still empty, which is how the message below picks its text.
            if (!QFile::rename(temporario, pacote) ||
                !gravaTexto(ArquivoAssinatura(pacote), sig,
                            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                QFileDevice::ReadOther,
                            &falha)) {
                QFile::remove(temporario);
                erro << "kestro-pack: "
                     << (falha.isEmpty() ? pacote + QStringLiteral(" não pode ser gravado") : falha)
                     << Qt::endl;
                return 1;
            }
            saida << pacote << '\n' << ArquivoAssinatura(pacote) << Qt::endl;
            return 0;
        }
        if (comando == QStringLiteral("verify")) {
            const Linha l = separa(resto, {QStringLiteral("key")});
            if (!l.erro.isEmpty() || l.posicionais.size() != 1 || !l.opcoes.contains(QStringLiteral("key"))) {
                if (!l.erro.isEmpty()) erro << "kestro-pack: " << l.erro << '\n';
                erro << kUso;
                return 2;
            }
            const QByteArray pub = LeChave(l.opcoes.value(QStringLiteral("key")), crypto_sign_PUBLICKEYBYTES);
            const QString pacote = l.posicionais[0];
            // The name is checked before the signature, so a renamed package can fail even if its
            // contents are intact. This counts as a failed check (1), not as wrong usage (2).
            if (!LeNomePacote(pacote)) {
                erro << "kestro-pack: nome de pacote inválido: " << QFileInfo(pacote).fileName() << Qt::endl;
                return 1;
            }
            if (!VerificaArquivo(pacote, ArquivoAssinatura(pacote), pub, &falha)) {
                erro << "kestro-pack: " << falha << Qt::endl;
                return 1;
            }
            saida << "OK " << pacote << Qt::endl;
            return 0;
        }
    } catch (const PacoteError& e) {
        // Turns a PacoteError from any of the three commands into a message and exit code 1.
        erro << "kestro-pack: " << e.message() << Qt::endl;
        return 1;
    }
    // Reached only by an unknown command, since each known one returns inside its own block.
    erro << kUso;
    return 2;
}

} // namespace kpdv::installer
