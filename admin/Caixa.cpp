#include "admin/Caixa.h"

#include "admin/PromptComando.h"
#include "cash/RegraFechamento.h"
#include "cash/RegraMovimento.h"
#include "data/DataMod.h"
#include "data/DataModRetaguarda.h"
#include "foundation/Biblio.h"
#include "foundation/BiblioPDV.h"
#include "platform/db/Connection.h"
#include "platform/os/Os.h"

#include <QFile>
#include <memory>
#include <stdexcept>

namespace kpdv::admin {

namespace {

[[noreturn]] void recusa(const QString& texto) {
    throw std::runtime_error(normalizeLineBreaks(texto).toStdString());
}

QString valorDe(QStringList& resto, const QString& opcao) {
    if (resto.isEmpty()) recusa(opcao + QStringLiteral(" precisa de um valor."));
    return resto.takeFirst();
}

QDate leData(const QString& texto) {
    const QDate d = QDate::fromString(texto, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid()) recusa(QStringLiteral("Data inválida (AAAA-MM-DD): ") + texto);
    return d;
}

Decimal leValor(const QString& texto, const QString& oque) {
    Decimal v;
    if (!Decimal::tryParseBr(texto.trimmed(), v)) recusa(oque + QStringLiteral(" inválido: ") + texto);
    return v;
}

// The local data module and, when the store has one configured and it answers,
// the back office.
struct Bases {
    data::TdmVDA dm{os::programFolder()};
    std::unique_ptr<data::TdmRetaguarda> bo;
    bool configurada = QFile::exists(os::programPath(QStringLiteral("KestroRetaguarda.udl")));
    Bases() {
        if (configurada) {
            bo = std::make_unique<data::TdmRetaguarda>(os::programFolder());
            if (!bo->Disponivel()) bo.reset();
        }
    }
    db::Connection& local() { return *dm.adoconnVendas; }
    db::Connection* retaguarda() { return bo ? bo->adoconRetaguarda.get() : nullptr; }
    QDateTime relogio() { return bo ? DataHoraServidor(*bo->adoqrySelect) : local().serverNow(); }
};

int fecha(QStringList resto, QTextStream& saida) {
    cash::FechamentoCaixa f;
    while (!resto.isEmpty()) {
        const QString opcao = resto.takeFirst();
        if (opcao == QLatin1String("--date"))
            f.dia = leData(valorDe(resto, opcao));
        else if (opcao == QLatin1String("--fund"))
            f.fundo = leValor(valorDe(resto, opcao), QStringLiteral("Valor do Fundo de Caixa (Final)"));
        else if (opcao == QLatin1String("--user"))
            f.usuario = valorDe(resto, opcao);
        else
            recusa(QStringLiteral("Argumento inesperado: ") + opcao);
    }
    if (!f.dia.isValid() || f.usuario.isEmpty())
        recusa(QStringLiteral("Uso: cash close --date AAAA-MM-DD --user NOME [--fund VALOR]"));
    Bases b;
    f.usuario = UsuarioCadastrado(b.local(), f.usuario);
    f.retaguarda = b.retaguarda();
    f.fechamento = b.relogio();
    const cash::ResultadoFechamento r = cash::FechaDiaCaixa(b.local(), f);
    if (!r.recusa.isEmpty()) recusa(r.recusa);
    saida << "Caixa de " << relatorio::Data(f.dia) << " fechado com fundo " << relatorio::Moeda(r.fundoFinal)
          << Qt::endl;
    if (r.resumoPendente) saida << "Resumo do dia pendente: será enviado pela integração." << Qt::endl;
    return 0;
}

int lanca(cash::TipoMovimento tipo, QStringList resto, QTextStream& saida) {
    cash::Movimento m;
    bool temValor = false;
    QString comprovante;
    bool imprime = false;
    while (!resto.isEmpty()) {
        const QString opcao = resto.takeFirst();
        if (opcao == QLatin1String("--value")) {
            m.valor = leValor(valorDe(resto, opcao), QStringLiteral("Valor"));
            temValor = true;
        } else if (opcao == QLatin1String("--reason")) {
            m.obs = valorDe(resto, opcao);
        } else if (opcao == QLatin1String("--user")) {
            m.usuario = valorDe(resto, opcao);
        } else if (opcao == QLatin1String("--voucher")) {
            comprovante = valorDe(resto, opcao);
            imprime = true;
        } else {
            recusa(QStringLiteral("Argumento inesperado: ") + opcao);
        }
    }
    if (!temValor || m.usuario.isEmpty())
        recusa(QStringLiteral("Uso: cash withdraw|remove|supply --value VALOR --user NOME [--reason TEXTO] "
                              "[--voucher IMPRESSORA]"));
    Bases b;
    const cash::DefinicaoMovimento& d = cash::Definicao(tipo);
    m.usuario = UsuarioCadastrado(b.local(), m.usuario);
    cash::DataHoraMovimento(m, b.local(), b.retaguarda());
    // Without a back office the local clock is the store's clock.
    m.relogioLocal = m.relogioLocal && b.configurada;
    if (m.relogioLocal) saida << normalizeLineBreaks(cash::kMovimentoRelogioLocal) << Qt::endl;
    // The window's date check: a movement belongs to the cash operation date.
    if (m.data.date() != cash::DataOperacaoCaixa(b.local())) recusa(d.avisoData);
    if (const QString r = cash::ValidaMovimento(m); !r.isEmpty()) recusa(r);
    m.id = 0;
    const qint64 id = cash::GravaMovimento(b.local(), tipo, m, m.usuario);
    saida << d.tituloComprovante << " " << id << ": " << relatorio::Moeda(m.valor) << Qt::endl;
    if (imprime) {
        QString erro;
        if (!cash::ImprimeComprovante(b.local(), tipo, cash::LeMovimento(b.local(), tipo, id), comprovante,
                                      &erro))
            recusa(QStringLiteral("Lançamento gravado, mas o comprovante não foi impresso: ") + erro);
    }
    return 0;
}

} // namespace

QString UsuarioCadastrado(db::Connection& local, const QString& nome) {
    const QString usuario = nome.trimmed().toUpper();
    if (usuario.isEmpty() ||
        !local.scalar(QStringLiteral("SELECT USUNOM FROM USUARIOS WHERE USUNOM = ?"), {usuario}).isValid())
        recusa(QStringLiteral("Usuário não cadastrado: ") + usuario);
    return usuario;
}

int ComandoCaixaDia(QStringList resto, QTextStream& saida, QTextStream& err) {
    PromptComando caixas(err);
    const QString acao = resto.isEmpty() ? QString() : resto.takeFirst();
    if (acao == QLatin1String("close")) return fecha(resto, saida);
    if (acao == QLatin1String("withdraw")) return lanca(cash::TipoMovimento::Sangria, resto, saida);
    if (acao == QLatin1String("remove")) return lanca(cash::TipoMovimento::Retirada, resto, saida);
    if (acao == QLatin1String("supply")) return lanca(cash::TipoMovimento::Abastecimento, resto, saida);
    recusa(QStringLiteral("Uso: cash open|close|withdraw|remove|supply ..."));
}

int ComandoRelatorio(QStringList resto, QTextStream& saida, QTextStream& err) {
    PromptComando caixas(err);
    const QString qual = resto.isEmpty() ? QString() : resto.takeFirst();
    QDate dia;
    QString pdf;
    while (!resto.isEmpty()) {
        const QString opcao = resto.takeFirst();
        if (opcao == QLatin1String("--date"))
            dia = leData(valorDe(resto, opcao));
        else if (opcao == QLatin1String("--pdf"))
            pdf = valorDe(resto, opcao);
        else
            recusa(QStringLiteral("Argumento inesperado: ") + opcao);
    }
    if (!dia.isValid() || pdf.isEmpty())
        recusa(QStringLiteral("Uso: report closing|follow-up|movement --date AAAA-MM-DD --pdf ARQUIVO"));
    Bases b;
    relatorio::Relatorio r;
    if (qual == QLatin1String("closing")) {
        r = cash::RelatorioFechamento(b.local(), dia);
    } else if (qual == QLatin1String("follow-up")) {
        const cash::Acompanhamento a = cash::LeAcompanhamento(b.local(), b.retaguarda(), dia);
        r = cash::RelatorioAcompanhamento(a, cash::NomeLoja(b.local()));
    } else if (qual == QLatin1String("movement")) {
        r = cash::RelatorioMovimento(cash::ConsultaMovimento(b.local(), dia), dia, cash::NomeLoja(b.local()));
    } else {
        recusa(QStringLiteral("Relatório desconhecido: ") + qual);
    }
    if (r.linhas.isEmpty()) recusa(cash::kSemDadosImpressao);
    QString erro;
    if (!relatorio::SalvaPdf(r, pdf, &erro)) recusa(erro);
    saida << r.titulo << " gravado em " << pdf << Qt::endl;
    return 0;
}

} // namespace kpdv::admin
