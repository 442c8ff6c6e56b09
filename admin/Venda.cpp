#include "admin/Venda.h"

#include "admin/Caixa.h"
#include "admin/PromptComando.h"
#include "cash/RegraCaixa.h"
#include "data/DataMod.h"
#include "data/DataModRetaguarda.h"
#include "fiscal/CRN_NFCe.h"
#include "fiscal/CRN_SAT.h"
#include "fiscal/EmissorFiscal.h"
#include "foundation/Biblio.h"
#include "foundation/Prompt.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/os/Os.h"
#include "sale/ClientePedido.h"
#include "sale/EntradaItem.h"
#include "sale/Pagamento.h"
#include "sale/RegrasItem.h"
#include "sale/Venda.h"
#include "shell/Login.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <stdexcept>

namespace kpdv::admin {

namespace {

[[noreturn]] void recusa(const QString& texto) {
    throw std::runtime_error(normalizeLineBreaks(texto).toStdString());
}

QString usuarioSistema() {
    return qEnvironmentVariable("USER", QStringLiteral("root")).left(15);
}

// The local data module over the program folder, as the checkout opens it.
struct Modulo {
    data::TdmVDA dm{os::programFolder()};
    data::TdmVDA* anterior = data::dmVDA;
    Modulo() { data::dmVDA = &dm; }
    ~Modulo() { data::dmVDA = anterior; }
    Modulo(const Modulo&) = delete;
    Modulo& operator=(const Modulo&) = delete;
    db::Connection& conexao() { return *dm.adoconnVendas; }
    QString parametro(const char* nome) {
        db::Dataset& p = *dm.tblParametro;
        if (!p.isOpen()) p.open();
        return p.isEmpty() ? QString() : p.asString(QLatin1String(nome)).trimmed();
    }
};

QString valorDe(QStringList& resto, const QString& opcao) {
    if (resto.isEmpty()) recusa(opcao + QStringLiteral(" precisa de um valor."));
    return resto.takeFirst();
}

// The back office's clock when the store has one configured, the local one
// otherwise. With the back office away only --local-clock opens, and the
// opening is then audited.
void relogioAbertura(db::Connection& local, bool relogioLocal, cash::AberturaCaixa& a, QTextStream& saida) {
    a.abertura = local.serverNow();
    if (!QFile::exists(os::programPath(QStringLiteral("KestroRetaguarda.udl")))) return;
    data::TdmRetaguarda retaguarda(os::programFolder());
    if (retaguarda.Disponivel()) {
        a.abertura = DataHoraServidor(*retaguarda.adoqrySelect);
        return;
    }
    if (!relogioLocal)
        recusa(retaguarda.UltimoErro() + QStringLiteral("\n") + cash::kConfirmaAberturaRelogioLocal +
               QStringLiteral("\nPara abrir assim, repita o comando com --local-clock."));
    a.relogioLocal = true;
    saida << normalizeLineBreaks(
                 QStringLiteral("Retaguarda sem conexão: caixa aberto com a data e hora deste "
                                "computador (%1).")
                     .arg(a.abertura.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))))
          << Qt::endl;
}

// The cash-day gate without the menu's label.
void confereCaixa(Modulo& m) {
    const cash::DiaCaixa ultimo = cash::LeUltimoDia(*m.dm.qryAuxiliar);
    const cash::ResultadoCaixa r = cash::AvaliaCaixa(ultimo, DataHoraServidor(*m.dm.adoqrySelect));
    if (!r.liberado) recusa(r.mensagem);
}

// An emitter whose checks already told the person why (through the prompt).
void exige(bool ok) {
    if (!ok) throw std::runtime_error("Operação recusada.");
}

// An emission left unsettled by a kill or a time-out is settled first, as at start-up.
void acertaPendente(fiscal::EmissorFiscal& emissor, QTextStream* saida) {
    const int pendente = emissor.VendaPendente();
    if (pendente == 0) return;
    const QString erro = emissor.RecuperaPendente();
    if (!erro.isEmpty()) recusa(erro);
    if (saida && emissor.UltimaVendaEmitida())
        *saida << "Venda " << pendente << " recuperada: " << emissor.UltimaChave() << Qt::endl;
}

struct ItemPedido {
    Decimal quantidade = Decimal::fromInt(1);
    bool quantidadeDada = false;
    QString codigo;
};

ItemPedido leItem(const QString& texto) {
    ItemPedido item;
    const qsizetype estrela = texto.indexOf(QLatin1Char('*'));
    item.codigo = (estrela >= 0 ? texto.mid(estrela + 1) : texto).trimmed().toUpper();
    if (estrela >= 0) {
        const QString qtd = texto.left(estrela).trimmed();
        Decimal q;
        // The quantity field's range and places.
        if (!Decimal::tryParseBr(qtd, q) || !(q > Decimal()) || q > Decimal(999999, 2) ||
            q.rounded(4, Rounding::Truncate) != q)
            recusa(QStringLiteral("Quantidade inválida: ") + qtd);
        item.quantidade = q;
        item.quantidadeDada = true;
    }
    if (item.codigo.isEmpty()) recusa(QStringLiteral("Código do produto vazio: ") + texto);
    return item;
}

// KIND=VALUE[:CARDKIND] into the fields of the payment step.
void lePagamento(const QString& texto, sale::ValoresPagamento& v) {
    const qsizetype igual = texto.indexOf(QLatin1Char('='));
    if (igual <= 0) recusa(QStringLiteral("Pagamento inválido (TIPO=VALOR[:CARTAO]): ") + texto);
    const QString tipo = texto.left(igual).trimmed();
    QString valor = texto.mid(igual + 1);
    QString cartao;
    if (const qsizetype dois = valor.indexOf(QLatin1Char(':')); dois >= 0) {
        cartao = valor.mid(dois + 1).trimmed();
        valor = valor.left(dois);
    }
    const std::optional<Decimal> quantia = sale::LeValorPagamento(valor);
    if (!quantia || quantia->isZero()) recusa(QStringLiteral("Valor de pagamento inválido: ") + valor);
    if (!cartao.isEmpty() && tipo != QLatin1String("5"))
        recusa(QStringLiteral("Tipo de cartão só cabe no pagamento 5: ") + texto);
    if (tipo == QLatin1String("1")) {
        v.dinheiro += *quantia;
    } else if (tipo == QLatin1String("2")) {
        v.cheque += *quantia;
    } else if (tipo == QLatin1String("3")) {
        v.ticket += *quantia;
    } else if (tipo == QLatin1String("4")) {
        v.convenio += *quantia;
    } else if (tipo == QLatin1String("5")) {
        v.cartao += *quantia;
        if (!cartao.isEmpty()) {
            v.tipoCartao = sale::TipoCartaoDoCodigo(cartao);
            if (v.tipoCartao.isEmpty()) recusa(QStringLiteral("Tipo de cartão inválido (1 a 5): ") + cartao);
        }
    } else {
        recusa(QStringLiteral("Forma de pagamento inválida (1 a 5): ") + tipo);
    }
}

// Every item found and checked as the screen does, before anything is written.
struct ItemConferido {
    ItemPedido pedido;
    sale::ProdutoDigitado produto;
    sale::ItemConferido conferido;
    Decimal preco;
};

ItemConferido confereItem(Modulo& m, const ItemPedido& pedido) {
    db::Dataset& grade = *m.dm.qryProdutosGrid;
    ItemConferido r;
    r.pedido = pedido;
    r.produto = sale::LocalizaProduto(grade, pedido.codigo, m.parametro("QTD_CARACT_COD_ETIQUETA").toInt(),
                                      m.parametro("CAMPO_VARIAVEL_ETIQUETA").toInt());
    if (!r.produto.achado) recusa(sale::kItemNaoCadastrado + QStringLiteral(": ") + pedido.codigo);
    r.preco = grade.asDecimal(QStringLiteral("PROVEN"));
    if (r.preco <= Decimal()) recusa(sale::kValorMenorIgualZero + QStringLiteral(": ") + pedido.codigo);
    const Decimal quantidade = r.produto.quantidade.value_or(pedido.quantidade);
    r.conferido = sale::ConfereItem(grade, quantidade, r.preco, false);
    if (!r.conferido.recusa.isEmpty()) recusa(r.conferido.recusa + QStringLiteral(": ") + pedido.codigo);
    return r;
}

QString primeiraCredenciadora(data::TdmVDA& dm) {
    dm.AtualizaAdministradoras();
    db::Dataset& adm = *dm.adodtslckAdminCart;
    if (adm.isEmpty()) return {};
    adm.first();
    return sale::TextoCredenciadora(adm);
}

} // namespace

int ComandoCaixa(QStringList resto, QTextStream& saida, QTextStream& err) {
    PromptComando caixas(err);
    if (resto.isEmpty() || resto.takeFirst() != QLatin1String("open"))
        recusa(QStringLiteral("Uso: cash open [--date AAAA-MM-DD] [--fund VALOR] [--local-clock]"));
    cash::AberturaCaixa a;
    a.dia = QDate::currentDate();
    bool relogioLocal = false;
    while (!resto.isEmpty()) {
        const QString opcao = resto.takeFirst();
        if (opcao == QLatin1String("--local-clock")) {
            relogioLocal = true;
        } else if (opcao == QLatin1String("--date")) {
            const QString texto = valorDe(resto, opcao);
            a.dia = QDate::fromString(texto, QStringLiteral("yyyy-MM-dd"));
            if (!a.dia.isValid()) recusa(QStringLiteral("Data inválida (AAAA-MM-DD): ") + texto);
        } else if (opcao == QLatin1String("--fund")) {
            const QString texto = valorDe(resto, opcao);
            Decimal fundo;
            if (!Decimal::tryParseBr(texto.trimmed(), fundo) || fundo.isNegative() ||
                fundo > cash::kFundoMaximoCaixa)
                recusa(QStringLiteral("Valor do Fundo Caixa (Inicial) inválido: ") + texto);
            a.fundo = fundo;
        } else {
            recusa(QStringLiteral("Argumento inesperado: ") + opcao);
        }
    }
    Modulo m;
    a.usuario = usuarioSistema();
    relogioAbertura(m.conexao(), relogioLocal, a, saida);
    Decimal fundo;
    if (const QString r = cash::AbreDiaCaixa(m.conexao(), a, &fundo); !r.isEmpty()) recusa(r);
    saida << "Caixa aberto em " << a.dia.toString(QStringLiteral("dd/MM/yyyy")) << " com fundo "
          << sale::FormataMoeda(fundo) << Qt::endl;
    return 0;
}

// The back office the store configured; a refusal when there is none or it
// cannot be reached (the command asked for its data).
std::unique_ptr<data::TdmRetaguarda> abreRetaguarda() {
    if (!QFile::exists(os::programPath(QStringLiteral("KestroRetaguarda.udl"))))
        recusa(QStringLiteral("Retaguarda não configurada (KestroRetaguarda.udl)."));
    auto r = std::make_unique<data::TdmRetaguarda>(os::programFolder());
    if (!r->Conectado() && !r->TestaConexao()) recusa(r->UltimoErro());
    return r;
}

// "[BRANCH-]ORDER": without a branch, the first of the list.
sale::PedidoVinculado lePedido(data::TdmRetaguarda& retaguarda, const QString& texto) {
    QString filial = texto.section(QLatin1Char('-'), 0, -2);
    const QString numero = texto.section(QLatin1Char('-'), -1);
    if (filial.isEmpty())
        filial = retaguarda.adoconRetaguarda->scalar(QStringLiteral("SELECT MIN(COD_DIV) FROM TDIVISAO"))
                     .toString();
    const sale::ConsultaVinculo c = sale::ConsultaPedido(retaguarda, filial, numero);
    if (!c.pedido) recusa(c.erro.isEmpty() ? QStringLiteral("Filial não encontrada: ") + filial : c.erro);
    if (c.pedido->itens.isEmpty()) recusa(QStringLiteral("Pedido sem itens: ") + texto);
    return *c.pedido;
}

int ComandoVende(QStringList resto, QTextStream& saida, QTextStream& err) {
    PromptComando caixas(err);
    QString usuario, cpf, pedidoTexto, clienteTexto;
    QList<ItemPedido> itens;
    sale::ValoresPagamento valores;
    while (!resto.isEmpty()) {
        const QString opcao = resto.takeFirst();
        if (opcao == QLatin1String("--user"))
            usuario = valorDe(resto, opcao).trimmed().toUpper();
        else if (opcao == QLatin1String("--cpf"))
            cpf = valorDe(resto, opcao);
        else if (opcao == QLatin1String("--item"))
            itens << leItem(valorDe(resto, opcao));
        else if (opcao == QLatin1String("--order"))
            pedidoTexto = valorDe(resto, opcao).trimmed();
        else if (opcao == QLatin1String("--customer"))
            clienteTexto = valorDe(resto, opcao).trimmed();
        else if (opcao == QLatin1String("--pay"))
            lePagamento(valorDe(resto, opcao), valores);
        else
            recusa(QStringLiteral("Argumento inesperado: ") + opcao);
    }
    if (itens.isEmpty() && pedidoTexto.isEmpty())
        recusa(QStringLiteral("Informe ao menos um --item ou --order."));
    if (valores.todosZero()) recusa(QStringLiteral("Digite o valor recebido"));
    // The buyer document the coupon will carry: refused before the sale opens.
    // The usual punctuation of a typed document is dropped here; the window takes digits only.
    static const QRegularExpression pontuacao(QStringLiteral("[.\\-/ ]"));
    cpf.remove(pontuacao);
    bool clienteOk = false;
    const int cliente = clienteTexto.toInt(&clienteOk);
    if (!clienteTexto.isEmpty() && (!clienteOk || cliente <= 0))
        recusa(QStringLiteral("Cliente inválido: ") + clienteTexto);
    if (!clienteTexto.isEmpty() && valores.convenio.isZero())
        recusa(QStringLiteral("--customer pede um pagamento em convênio (--pay 4=VALOR)."));

    // The back office's data, read before anything is written.
    std::unique_ptr<data::TdmRetaguarda> retaguarda;
    if (!pedidoTexto.isEmpty() || !clienteTexto.isEmpty()) retaguarda = abreRetaguarda();
    std::optional<sale::PedidoVinculado> pedido;
    if (!pedidoTexto.isEmpty()) pedido = lePedido(*retaguarda, pedidoTexto);
    std::optional<sale::ClienteConvenio> clienteAchado;
    if (!clienteTexto.isEmpty()) {
        clienteAchado = sale::ClientePorCodigo(*retaguarda, cliente);
        if (!clienteAchado)
            recusa(QStringLiteral("Cliente não encontrado entre os clientes de convênio ativos: ") +
                   clienteTexto);
    }

    Modulo m;
    db::Connection& c = m.conexao();
    const bool nfce = fiscal::EmiteNFCe(c);
    if (const QString r = sale::RecusaDocumentoComprador(cpf, nfce); !r.isEmpty()) recusa(r);
    const QString documento = fiscal::DocumentoComprador(cpf);
    if (usuario.isEmpty()) {
        usuario = usuarioSistema();
    } else if (!c.scalar(QStringLiteral("SELECT USUNOM FROM USUARIOS WHERE USUNOM = ?"), {usuario})
                    .isValid()) {
        recusa(QStringLiteral("Usuário não cadastrado: ") + usuario);
    }
    std::unique_ptr<fiscal::EmissorFiscal> emissor = fiscal::AbreEmissor(os::programFolder());

    // The checks of the menu's sale entry and of F2.
    acertaPendente(*emissor, nullptr);
    exige(emissor->VerificaPastas());
    if (!sale::ExistemProdutos(c)) recusa(QStringLiteral("O cadastro de produtos está vazio."));
    confereCaixa(m);
    exige(emissor->VerificaUltimaVenda());

    sale::DadosConvenio convenio;
    if (clienteAchado)
        convenio = sale::EscolheCliente(*clienteAchado, m.parametro("VDRPADRAO_CONVENIO"),
                                        m.parametro("VendPdr").toInt());
    QList<ItemConferido> conferidos;
    Decimal total;
    for (const ItemPedido& item : itens) {
        conferidos << confereItem(m, item);
        total += conferidos.last().conferido.total;
    }
    sale::ContextoPagamento ctx;
    ctx.conexao = &c;
    ctx.parametros = sale::ParametrosPagamento::Le(*m.dm.tblParametro);
    ctx.usuario = usuario;
    ctx.emissor = emissor.get();
    ctx.nfce = nfce;
    std::optional<sale::CartaoGerenciador> cartao;
    if (ctx.parametros.tef) ctx.cartao = &cartao.emplace(c);
    valores.credenciadora = primeiraCredenciadora(m.dm);
    sale::VendaEmPagamento venda{0, total, {}, {}};
    if (!pedido) {
        // With an order the total is known only once its items are in.
        if (const sale::Conferencia conf = sale::ConfereRecebido(valores, venda, ctx.parametros, &convenio);
            !conf.recusa.isEmpty())
            recusa(conf.recusa);
    }

    // F2, the items, F4 and F5 as the screen runs them.
    venda.vennum = sale::AbreVenda(m.dm, usuario, documento, QDateTime::currentDateTime());
    sale::AbreItensVenda(m.dm, venda.vennum);
    // Until the payment is recorded a failure cancels the sale, so the next one may open.
    bool pago = false;
    const auto desfaz = qScopeGuard([&] {
        if (pago) return;
        try {
            sale::CancelaVendaBanco(m.dm, venda.vennum, usuario);
        } catch (const std::exception&) {
            // Left open: the checkout resumes it.
            return;
        }
        // The order can be billed again.
        if (pedido) {
            try {
                sale::DesfazVinculoPedido(*retaguarda, *pedido, venda.vennum);
            } catch (const std::exception& e) {
                err << "Vínculo do pedido não desfeito: " << e.what() << Qt::endl;
            }
        }
    });
    int numeroItem = 0;
    if (pedido) {
        const sale::CargaPedido carga =
            sale::IncluiItensPedido(m.dm, retaguarda.get(), venda.vennum, 0, *pedido, usuario);
        for (const int ausente : carga.ausentes)
            err << sale::kItemNaoCadastrado << " !: " << ausente << Qt::endl;
        if (!carga.erroVinculo.isEmpty()) err << "Pedido não vinculado: " << carga.erroVinculo << Qt::endl;
        numeroItem = carga.itens;
        venda.total += carga.total;
    }
    for (const ItemConferido& item : conferidos) {
        sale::LocalizaProduto(*m.dm.qryProdutosGrid, item.pedido.codigo,
                              m.parametro("QTD_CARACT_COD_ETIQUETA").toInt(),
                              m.parametro("CAMPO_VARIAVEL_ETIQUETA").toInt());
        sale::NovoItem novo;
        novo.vennum = venda.vennum;
        novo.item = ++numeroItem;
        novo.quantidade = item.conferido.quantidade;
        novo.preco = item.preco;
        novo.usuario = usuario;
        novo.agora = QDateTime::currentDateTime();
        sale::GravaItem(m.dm, *m.dm.qryProdutosGrid, novo);
    }
    sale::ExcluiCheques(c, venda.vennum);
    if (!clienteTexto.isEmpty()) {
        const QString recusaCredito =
            sale::ConfirmaConvenio(*retaguarda, c, venda.vennum, convenio, venda.descontos);
        if (!recusaCredito.isEmpty()) recusa(recusaCredito);
        ctx.convenio = &convenio;
    }

    sale::ResultadoFinalizacao r;
    try {
        r = sale::FinalizaPagto(ctx, venda, valores);
    } catch (...) {
        // Recorded payments stay with the sale, which the checkout resumes.
        pago = c.scalar(QStringLiteral("SELECT VENATUFLG FROM VENDA WHERE VENNUM = ?"), {venda.vennum})
                   .toString() != QLatin1String("0");
        throw;
    }
    using S = sale::ResultadoFinalizacao::Situacao;
    pago = r.situacao != S::Recusada && r.situacao != S::CartaoRecusado;
    if (r.situacao == S::Recusada) recusa(r.status);
    if (r.situacao == S::CartaoRecusado) recusa(QStringLiteral("Pagamento com cartão não aprovado."));
    if (r.situacao == S::ErroRegistro) recusa(r.status + QLatin1Char('\r') + r.erro);
    if (r.situacao == S::NaoEmitida)
        recusa((nfce ? QStringLiteral("NFC-e não emitida: %1 - %2")
                     : QStringLiteral("CF-e não emitido: %1 - %2"))
                   .arg(emissor->UltimoCodigoRetorno())
                   .arg(emissor->UltimaMensagemRetorno()));

    saida << emissor->UltimaChave() << Qt::endl;
    saida << "Total: " << venda.total.rounded(2, Rounding::HalfUp).toBr(2) << Qt::endl;
    saida << "Troco: " << r.troco.rounded(2, Rounding::HalfUp).toBr(2) << Qt::endl;
    return 0;
}

int ComandoCancelaUltima(QStringList resto, QTextStream& entrada, QTextStream& saida, QTextStream& err) {
    PromptComando caixas(err);
    if (resto.size() != 2 || resto.first() != QLatin1String("--manager"))
        recusa(QStringLiteral("Uso: cancel-last --manager NOME (senha na entrada padrão)"));
    const QString gerente = resto.at(1).trimmed().toUpper();
    const QString senha = entrada.readLine().trimmed().toUpper();
    Modulo m;
    db::Dataset consulta(m.conexao());
    if (!shell::ConfereGerente(consulta, gerente, senha))
        recusa(QStringLiteral("Usuário/Senha de Gerente inválido!"));
    std::unique_ptr<fiscal::EmissorFiscal> emissor = fiscal::AbreEmissor(os::programFolder());
    acertaPendente(*emissor, nullptr);
    const QString chave = emissor->CancelaUltimaVenda(gerente, 0, false);
    if (chave.isEmpty()) throw std::runtime_error("Cancelamento não realizado.");
    saida << chave << Qt::endl;
    return 0;
}

int ComandoRetoma(QStringList resto, QTextStream& saida, QTextStream& err) {
    PromptComando caixas(err);
    QString usuario;
    if (resto.size() == 2 && resto.first() == QLatin1String("--user"))
        usuario = resto.takeLast();
    else if (!resto.isEmpty())
        recusa(QStringLiteral("Argumento inesperado: ") + resto.first());
    Modulo m;
    db::Connection& c = m.conexao();
    if (!usuario.isNull()) usuario = UsuarioCadastrado(c, usuario);
    std::unique_ptr<fiscal::EmissorFiscal> emissor = fiscal::AbreEmissor(os::programFolder());
    acertaPendente(*emissor, &saida);

    db::Dataset ultima(c, QStringLiteral("SELECT VENNUM, VENATUFLG, VENCFE_COD_RET_SAT, VENUSU FROM VENDA "
                                         "WHERE VENATUFLG <> '2' ORDER BY VENNUM DESC LIMIT 1"));
    ultima.open();
    if (ultima.isEmpty() || ultima.asInt(QStringLiteral("VENCFE_COD_RET_SAT")) == 6000) {
        saida << "Nenhuma venda pendente." << Qt::endl;
        return 0;
    }
    const int vennum = ultima.asInt(QStringLiteral("VENNUM"));
    // Without --user the sale is concluded in the name of the cashier who started it.
    if (usuario.isNull()) usuario = ultima.asString(QStringLiteral("VENUSU")).trimmed();
    if (ultima.asString(QStringLiteral("VENATUFLG")).trimmed() == QLatin1String("0")) {
        // Killed before its payment was recorded: nothing reached the device or the customer's card.
        sale::CancelaVendaBanco(m.dm, vennum, usuario);
        saida << "Venda " << vennum << " cancelada (pagamento não registrado)." << Qt::endl;
        return 0;
    }
    sale::ContextoPagamento ctx;
    ctx.conexao = &c;
    ctx.parametros = sale::ParametrosPagamento::Le(*m.dm.tblParametro);
    ctx.usuario = usuario;
    ctx.emissor = emissor.get();
    sale::VendaEmPagamento venda{vennum, {}, {}, {}};
    const sale::ResultadoFinalizacao r = sale::FinalizaPagto(ctx, venda, {});
    using S = sale::ResultadoFinalizacao::Situacao;
    if (r.situacao == S::ErroRegistro) recusa(QStringLiteral("Erro Venda S@T\r") + r.erro);
    if (r.situacao != S::Emitida)
        recusa(QStringLiteral("CF-e não emitido: %1 - %2")
                   .arg(emissor->UltimoCodigoRetorno())
                   .arg(emissor->UltimaMensagemRetorno()));
    saida << "Venda " << vennum << " emitida: " << emissor->UltimaChave() << Qt::endl;
    return 0;
}

int ComandoCancelaRecusada(QStringList resto, QTextStream& entrada, QTextStream& saida, QTextStream& err) {
    PromptComando caixas(err);
    if (resto.size() != 2 || resto.first() != QLatin1String("--manager"))
        recusa(QStringLiteral("Uso: cancel-refused --manager NOME (senha na entrada padrão)"));
    const QString gerente = resto.at(1).trimmed().toUpper();
    const QString senha = entrada.readLine().trimmed().toUpper();
    Modulo m;
    db::Dataset consulta(m.conexao());
    if (!shell::ConfereGerente(consulta, gerente, senha))
        recusa(QStringLiteral("Usuário/Senha de Gerente inválido!"));
    // Only the database is read: a sale without a document needs neither the device nor the state.
    const int vennum = sale::VendaPendenteDeDocumento(m.conexao());
    if (vennum == 0) recusa(QStringLiteral("Nenhuma venda pendente."));
    // An open sale may be on the checkout's screen now: the cashier finishes or cancels it there.
    if (!sale::PagamentoRegistrado(m.conexao(), vennum))
        recusa(QStringLiteral("A venda %1 está aberta, sem pagamento registrado: finalize-a ou cancele-a no "
                              "caixa.")
                   .arg(vennum));
    sale::CancelaVendaBanco(m.dm, vennum, gerente);
    saida << "Venda " << vennum << " cancelada." << Qt::endl;
    return 0;
}

} // namespace kpdv::admin
