/*
 * Runs the card administrator command: list prints the table, while add and remove change it. The
 * whole list is read into memory first, the one entry is changed, added or erased there, and the
 * full list then goes to SalvaAdministradoras, which reports whether anything changed. Wrong
 * arguments and unknown codes leave as exceptions before the save, so a refused command writes
 * nothing.
 */
#include "admin/Credenciadora.h"

#include "data/ProcedimentosLocais.h"
#include "foundation/ChaveCripto.h"
#include "platform/db/Connection.h"
#include "platform/os/Os.h"
#include "shell/RegraParametro.h"

#include <stdexcept>

namespace kpdv::admin {

namespace {

const char* const kUsoCredenciadora =
    "Uso: card-admin list | card-admin add CODIGO --company NOME [--cnpj CNPJ] [--network REDE] "
    "[--inactive] [--default] | card-admin remove CODIGO";

[[noreturn]] void recusa(const QString& texto) {
    throw std::runtime_error(texto.toStdString());
}

// Takes the value from the front of the same list the caller is walking, so the next word the
// caller sees is the next option.
QString valorDe(QStringList& resto, const QString& opcao) {
    if (resto.isEmpty()) recusa(opcao + QStringLiteral(" precisa de um valor."));
    return resto.takeFirst();
}

QString simNao(bool v) {
    return v ? QStringLiteral("S") : QStringLiteral("N");
}

} // namespace

// The argument list is taken by value because it is used up word by word: action first, then code,
// then options.
int ComandoCredenciadora(QStringList resto, QTextStream& saida) {
    if (resto.isEmpty()) recusa(QString::fromUtf8(kUsoCredenciadora));
    const QString acao = resto.takeFirst();
    db::Connection local(os::programPath(QStringLiteral("KestroPdv.udl")));
    local.open();
    local.setProcedures(data::ProcedimentosLocais());
    QVector<shell::AdministradoraCartao> lista = shell::LeAdministradoras(local);

    if (acao == QLatin1String("list")) {
        if (!resto.isEmpty()) recusa(QStringLiteral("Argumento inesperado: ") + resto.first());
        saida << "CODIGO\tEMPRESA\tCNPJ\tATIVO\tPADRAO\tREDE" << Qt::endl;
        for (const shell::AdministradoraCartao& a : std::as_const(lista))
            saida << a.codigo << '\t' << a.empresa << '\t' << a.cnpj << '\t' << simNao(a.ativo) << '\t'
                  << simNao(a.padrao) << '\t' << a.rede << Qt::endl;
        return 0;
    }
    if (acao != QLatin1String("add") && acao != QLatin1String("remove"))
        recusa(QString::fromUtf8(kUsoCredenciadora));
    if (resto.isEmpty() || resto.first().startsWith(QLatin1String("--")))
        recusa(QString::fromUtf8(kUsoCredenciadora));
    // The code is trimmed and put in capitals before the search, so " visa1 " finds an entry
    // stored as VISA1.
    const QString codigo = resto.takeFirst().trimmed().toUpper();
    // The iterator points into the list and is used later to erase or overwrite the entry, so the
    // list must not grow or shrink before then.
    const auto achada = std::find_if(
        lista.begin(), lista.end(), [&](const shell::AdministradoraCartao& a) { return a.codigo == codigo; });
    const bool nova = achada == lista.end();

    if (acao == QLatin1String("remove")) {
        if (!resto.isEmpty()) recusa(QStringLiteral("Argumento inesperado: ") + resto.first());
        if (nova) recusa(QStringLiteral("Credenciadora não cadastrada: ") + codigo);
        lista.erase(achada);
    } else {
        // An existing code is changed: what is not given stays as it was.
        shell::AdministradoraCartao a = nova ? shell::AdministradoraCartao{} : *achada;
        a.codigo = codigo;
        // Both flags start from the entry itself. No option clears the default mark, so an entry
        // that is already the default keeps it when changed.
        bool ativo = a.ativo, padrao = a.padrao;
        while (!resto.isEmpty()) {
            const QString opcao = resto.takeFirst();
            if (opcao == QLatin1String("--company"))
                a.empresa = valorDe(resto, opcao);
            else if (opcao == QLatin1String("--cnpj"))
                a.cnpj = valorDe(resto, opcao);
            else if (opcao == QLatin1String("--network"))
                a.rede = valorDe(resto, opcao);
            else if (opcao == QLatin1String("--inactive"))
                ativo = false;
            else if (opcao == QLatin1String("--active"))
                ativo = true;
            else if (opcao == QLatin1String("--default"))
                padrao = true;
            else
                recusa(QStringLiteral("Opção desconhecida: ") + opcao + QLatin1Char('\n') +
                       QString::fromUtf8(kUsoCredenciadora));
        }
        a.ativo = ativo;
        a.padrao = padrao;
        // One default: the one named now takes it from the others.
        if (padrao)
            for (shell::AdministradoraCartao& outra : lista)
                outra.padrao = false;
        // The entry goes in only after the default marks were cleared; put in before that loop, it
        // would lose its own mark as well.
        if (nova)
            lista << a;
        else
            *achada = a;
    }

    // Only add and remove get this far, since list has already returned.
    CarregaChaveCriptografia(os::programPath(QStringLiteral("KestroPdv.ini")));
    const QString usuario = qEnvironmentVariable("USER", QStringLiteral("root")).left(30);
    bool mudou = false;
    try {
        mudou = shell::SalvaAdministradoras(local, lista, usuario);
    } catch (const shell::ErroCampo& e) {
        // A field refused by the save is thrown again as the same exception type as the argument
        // errors, with its message kept.
        recusa(e.mensagem());
    }
    // Saving a list equal to the stored one is not an error: the command says so and still returns
    // 0.
    if (!mudou)
        saida << "Nada mudou." << Qt::endl;
    else if (acao == QLatin1String("remove"))
        saida << "Credenciadora " << codigo << " excluída." << Qt::endl;
    else
        saida << "Credenciadora " << codigo << (nova ? " cadastrada." : " alterada.") << Qt::endl;
    return 0;
}

} // namespace kpdv::admin
