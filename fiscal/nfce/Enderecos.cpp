/*
 * Finds the web addresses a state uses for the NFC-e in one environment, from a JSON table that is
 * built in or given as a file. Enderecos merges the services of a shared authoriser with the
 * state's own entries and returns them with the QR code and lookup addresses; servico then picks
 * one by name. A gap in the table throws std::runtime_error.
 */
#include "fiscal/nfce/Enderecos.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

// Stays outside the namespace because Q_INIT_RESOURCE declares a function that must be found at
// global scope. The call makes sure the resource is registered even when this code is linked from
// a static library.
static void iniciaRecursosDados() {
    Q_INIT_RESOURCE(nfce_dados);
}

namespace kpdv::nfce {

// A service absent from the table is noticed only here, when it is asked for.
QString EnderecosUF::servico(const QString& nome) const {
    const QString url = servicos.value(nome);
    if (url.isEmpty())
        throw std::runtime_error("endereço do serviço " + nome.toStdString() + " não configurado");
    return url;
}

EnderecosUF Enderecos(const QString& uf, int tpAmb, const QString& arquivo) {
    iniciaRecursosDados();
    // An empty `arquivo` selects the built-in table.
    QFile f(arquivo.isEmpty() ? QStringLiteral(":/nfce/dados/sefaz.json") : arquivo);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("tabela de endereços da NFC-e ilegível: " + f.fileName().toStdString());
    QJsonParseError erro{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &erro);
    if (erro.error != QJsonParseError::NoError || !doc.isObject())
        throw std::runtime_error("tabela de endereços da NFC-e inválida: " +
                                 erro.errorString().toStdString());
    const QString sigla = uf.trimmed().toUpper();
    const QString amb = QString::number(tpAmb);
    // A missing key gives an empty object at each step, so the one test below covers an unknown
    // state and an unknown environment alike.
    const QJsonObject daUf = doc.object().value(sigla).toObject();
    const QJsonObject ambiente = daUf.value(amb).toObject();
    if (ambiente.isEmpty())
        throw std::runtime_error("a tabela de endereços da NFC-e não tem a UF " + uf.toStdString() +
                                 " no ambiente " + std::to_string(tpAmb));
    EnderecosUF r;
    // A state served by a virtual authoriser takes its services; the
    // state's own entries win.
    if (const QString autorizador = daUf.value(QLatin1String("autorizador")).toString();
        !autorizador.isEmpty()) {
        const QJsonObject servicos = doc.object()
                                         .value(QLatin1String("_autorizadores"))
                                         .toObject()
                                         .value(autorizador)
                                         .toObject()
                                         .value(amb)
                                         .toObject();
        if (servicos.isEmpty())
            throw std::runtime_error("a tabela de endereços da NFC-e não tem o autorizador " +
                                     autorizador.toStdString() + " da UF " + sigla.toStdString());
        // These go in first because a later insert replaces an equal key: if both name
        // NFeAutorizacao4, the state's address remains.
        for (auto it = servicos.begin(); it != servicos.end(); ++it)
            r.servicos.insert(it.key(), it.value().toString());
    }
    for (auto it = ambiente.begin(); it != ambiente.end(); ++it) {
        const QString valor = it.value().toString();
        if (it.key() == QLatin1String("qrCode"))
            r.qrCode = valor;
        else if (it.key() == QLatin1String("consulta"))
            r.consulta = valor;
        else
            r.servicos.insert(it.key(), valor);
    }
    // Both must come from the state's own entry, since everything taken from the authoriser is
    // stored as a service.
    if (r.qrCode.isEmpty() || r.consulta.isEmpty())
        throw std::runtime_error("a tabela de endereços da NFC-e não tem QR code e consulta para " +
                                 uf.toStdString());
    return r;
}

} // namespace kpdv::nfce
