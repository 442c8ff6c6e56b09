-- KestroPDV reference back office: procedures and functions.
--
-- Each procedure the checkout calls is a function named like it (lower case),
-- with parameters named like its parameters without the "@". The checkout
-- calls them as SELECT * FROM name(in and in/out parameters, in order) and
-- reads out parameters from the result columns of the same name.
-- Refusals are raised as errors with a Portuguese message.
--
-- Re-runnable (CREATE OR REPLACE). Load after schema.sql.
--
-- No function here is overloaded: the checkout binds its values untyped and
-- PostgreSQL resolves them against the one signature of each name.

SET client_min_messages = warning;

-- ---------------------------------------------------------------------------
-- Dialect helpers, so simple statements written for the ERP's original
-- engine run unchanged.
-- ---------------------------------------------------------------------------

CREATE OR REPLACE FUNCTION getdate() RETURNS TIMESTAMP
LANGUAGE sql STABLE AS $$ SELECT LOCALTIMESTAMP::TIMESTAMP(3) $$;

CREATE OR REPLACE FUNCTION isnull(pvalor anycompatible, psubstituto anycompatible) RETURNS anycompatible
LANGUAGE sql IMMUTABLE AS $$ SELECT COALESCE(pvalor, psubstituto) $$;

-- Money as the store reads it: 1234.5 -> "1234,50".
CREATE OR REPLACE FUNCTION kpdv_formata_valor(pvalor NUMERIC) RETURNS TEXT
LANGUAGE sql IMMUTABLE AS $$ SELECT replace(to_char(round(pvalor, 2), 'FM999999999990.00'), '.', ',') $$;

-- ---------------------------------------------------------------------------
-- SP_ERP_GETPROXNUMPEDVENDA: next sales-order number of a company.
-- The counter row is updated under its row lock, so concurrent callers get
-- distinct numbers; a number is consumed even if its order is never written.
-- The number never falls behind an order already in PV_PEDIDO (orders typed
-- in the back office use the same numbering). The value passed in is ignored.
-- ---------------------------------------------------------------------------

CREATE OR REPLACE FUNCTION sp_erp_getproxnumpedvenda(pempcod INTEGER, INOUT ppednum INTEGER)
LANGUAGE plpgsql AS $$
DECLARE
    v_maior INTEGER;
BEGIN
    IF pempcod IS NULL OR NOT EXISTS (SELECT 1 FROM tempresa e WHERE e.cod_emp = pempcod) THEN
        RAISE EXCEPTION 'Empresa % não cadastrada.', coalesce(pempcod::TEXT, '(nula)');
    END IF;

    SELECT coalesce(max(p.cod_ped), 0) INTO v_maior FROM pv_pedido p WHERE p.cod_emp = pempcod;

    INSERT INTO pv_pedido_numeracao AS n (cod_emp, ult_cod_ped)
    VALUES (pempcod, v_maior + 1)
    ON CONFLICT (cod_emp) DO UPDATE
        SET ult_cod_ped = greatest(n.ult_cod_ped + 1,
                                   (SELECT coalesce(max(p.cod_ped), 0) + 1 FROM pv_pedido p WHERE p.cod_emp = pempcod))
    RETURNING n.ult_cod_ped INTO ppednum;
END
$$;

-- ---------------------------------------------------------------------------
-- SP_ERP_ALTCE_PRODUTO_ESTOQUE: moves the stock of one product in one branch
-- and records the movement. PTIPO_MOVTO "S" takes out, "E" puts in. The
-- balance may go negative: a sale already made is never refused here.
-- A quantity of zero moves nothing.
-- ---------------------------------------------------------------------------

CREATE OR REPLACE FUNCTION sp_erp_altce_produto_estoque(
    pcod_emp     INTEGER,
    pcod_fil     INTEGER,
    pcod_prod    INTEGER,
    punid        VARCHAR,
    ptipo_movto  VARCHAR,
    pqtd_movto   NUMERIC,
    phistorico   VARCHAR,
    pusuario     VARCHAR,
    ptipo_baixa  VARCHAR)
RETURNS TABLE (saldo_anterior NUMERIC, saldo_atual NUMERIC)
LANGUAGE plpgsql AS $$
#variable_conflict use_column
DECLARE
    v_tipo  TEXT := upper(trim(coalesce(ptipo_movto, '')));
    v_delta NUMERIC;
    v_saldo NUMERIC;
BEGIN
    IF pcod_emp IS NULL OR pcod_fil IS NULL OR pcod_prod IS NULL THEN
        RAISE EXCEPTION 'Movimento de estoque sem empresa, filial ou produto.';
    END IF;
    IF v_tipo NOT IN ('E', 'S') THEN
        RAISE EXCEPTION 'Tipo de movimento de estoque inválido: "%" (use E ou S).', coalesce(ptipo_movto, '');
    END IF;
    IF pqtd_movto IS NULL OR pqtd_movto < 0 THEN
        RAISE EXCEPTION 'Quantidade inválida para movimento de estoque do produto %: %.',
            pcod_prod, coalesce(pqtd_movto::TEXT, '(nula)');
    END IF;
    IF NOT EXISTS (SELECT 1 FROM tdivisao d WHERE d.cod_emp = pcod_emp AND d.cod_div = pcod_fil) THEN
        RAISE EXCEPTION 'Filial % da empresa % não cadastrada.', pcod_fil, pcod_emp;
    END IF;

    IF pqtd_movto = 0 THEN
        SELECT e.qtd_estoque INTO v_saldo FROM ce_estoque e
         WHERE e.cod_emp = pcod_emp AND e.cod_fil = pcod_fil AND e.cod_prod = pcod_prod;
        saldo_anterior := coalesce(v_saldo, 0);
        saldo_atual := saldo_anterior;
        RETURN NEXT;
        RETURN;
    END IF;

    v_delta := CASE v_tipo WHEN 'E' THEN pqtd_movto ELSE -pqtd_movto END;

    INSERT INTO ce_estoque AS e (cod_emp, cod_fil, cod_prod, qtd_estoque, dt_ult_movto)
    VALUES (pcod_emp, pcod_fil, pcod_prod, v_delta, LOCALTIMESTAMP)
    ON CONFLICT (cod_emp, cod_fil, cod_prod) DO UPDATE
        SET qtd_estoque = e.qtd_estoque + v_delta,
            dt_ult_movto = LOCALTIMESTAMP
    RETURNING e.qtd_estoque INTO v_saldo;

    saldo_atual := v_saldo;
    saldo_anterior := v_saldo - v_delta;

    INSERT INTO ce_movto_estoque (cod_emp, cod_fil, cod_prod, unid, tipo_movto, qtd_movto,
                                  saldo_anterior, saldo_atual, historico, usuario, tipo_baixa)
    VALUES (pcod_emp, pcod_fil, pcod_prod, nullif(trim(punid), ''), v_tipo, pqtd_movto,
            saldo_anterior, saldo_atual, left(phistorico, 100), left(pusuario, 30), left(ptipo_baixa, 1));

    RETURN NEXT;
END
$$;

-- ---------------------------------------------------------------------------
-- SP_ERP_CONSPED_VINC_ECF: an open order of a branch, one row per active
-- item, for billing it at the checkout. Refused (with the reason) when the
-- order does not exist in that branch, is not open, or is already linked to
-- a checkout sale.
-- ---------------------------------------------------------------------------

CREATE OR REPLACE FUNCTION sp_erp_consped_vinc_ecf(pcod_emp INTEGER, pcod_fil INTEGER, pcod_ped INTEGER)
RETURNS TABLE (
    cod_emp   INTEGER,
    cod_div   INTEGER,
    cod_ped   INTEGER,
    cod_cli   INTEGER,
    nome_cli  VARCHAR,
    data      DATE,
    cod_vend  INTEGER,
    cod_pagto INTEGER,
    situacao  CHAR(1),
    item      INTEGER,
    cod_prod  INTEGER,
    descricao VARCHAR,
    unid      VARCHAR,
    qtd       NUMERIC,
    vr_unit   NUMERIC,
    desconto  NUMERIC,
    vr_total  NUMERIC)
LANGUAGE plpgsql AS $$
#variable_conflict use_column
DECLARE
    v_situacao CHAR(1);
    v_venda    INTEGER;
BEGIN
    SELECT p.situacao INTO v_situacao FROM pv_pedido p
     WHERE p.cod_emp = pcod_emp AND p.cod_div = pcod_fil AND p.cod_ped = pcod_ped;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'Pedido % não encontrado na filial %.',
            coalesce(pcod_ped::TEXT, '(nulo)'), coalesce(pcod_fil::TEXT, '(nula)');
    END IF;
    IF v_situacao = 'F' THEN
        RAISE EXCEPTION 'Pedido % já faturado.', pcod_ped;
    ELSIF v_situacao = 'C' THEN
        RAISE EXCEPTION 'Pedido % cancelado.', pcod_ped;
    END IF;

    SELECT v.cod_numecf INTO v_venda FROM pv_pedido_vinc_ecf v
     WHERE v.cod_emp = pcod_emp AND v.cod_ped = pcod_ped;
    IF FOUND THEN
        RAISE EXCEPTION 'Pedido % já vinculado à venda % do PDV.', pcod_ped, v_venda;
    END IF;

    RETURN QUERY
    SELECT p.cod_emp, p.cod_div, p.cod_ped, p.cod_cli, c.nome_fantasia, p.data, p.cod_vend, p.cod_pagto,
           p.situacao, i.item, i.cod_prod, pr.descricao, i.unid, i.qtd, i.vr_unit, i.desconto, i.vr_total
      FROM pv_pedido p
      JOIN pv_ped_item i ON i.cod_emp = p.cod_emp AND i.cod_ped = p.cod_ped
      LEFT JOIN tclientes c ON c.cod_cli = p.cod_cli
      LEFT JOIN ce_produtos pr ON pr.cod_prod = i.cod_prod
     WHERE p.cod_emp = pcod_emp AND p.cod_ped = pcod_ped
       AND i.cancelado <> 'S' AND i.qtd > 0
     ORDER BY i.item;
END
$$;

-- ---------------------------------------------------------------------------
-- sp_ERP_ValidarCredito: may the customer buy on credit (agreement) now?
-- A refusal is an error whose message is "Crédito recusado#" followed by the
-- reason; the checkout shows the text after the "#". Rules, in order:
--   unknown customer; inactive or blocked; not allowed to buy on credit;
--   more overdue open instalments than the customer's payment condition
--   tolerates (QTDTITVCDPDR, default none); as many open titles as the
--   condition allows (QTDTITABEPDR, 0 = no limit); open amount at or above
--   the credit limit (LIMITE_CREDITO, NULL = no limit).
-- Accepted: one row with the limit, the open amount and what is left.
-- ---------------------------------------------------------------------------

CREATE OR REPLACE FUNCTION sp_erp_validarcredito(pcod_cli INTEGER)
RETURNS TABLE (cod_cli INTEGER, limite_credito NUMERIC, valor_aberto NUMERIC, credito_disponivel NUMERIC)
LANGUAGE plpgsql AS $$
#variable_conflict use_column
DECLARE
    c             RECORD;
    v_max_vencido INTEGER := 0;
    v_max_abertos INTEGER := 0;
    v_vencidas    INTEGER;
    v_abertos     INTEGER;
    v_aberto      NUMERIC;
BEGIN
    SELECT * INTO c FROM tclientes t WHERE t.cod_cli = pcod_cli;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'Crédito recusado#Cliente % não cadastrado.', coalesce(pcod_cli::TEXT, '(nulo)');
    END IF;
    IF c.ativo IS DISTINCT FROM 'S' THEN
        RAISE EXCEPTION 'Crédito recusado#Cliente inativo.';
    END IF;
    IF c.bloqueado = 'S' THEN
        RAISE EXCEPTION 'Crédito recusado#Cliente bloqueado%',
            CASE WHEN coalesce(trim(c.motivo_bloqueio), '') = '' THEN '.'
                 ELSE ': ' || trim(c.motivo_bloqueio) END;
    END IF;
    IF c.cligercr IS DISTINCT FROM 'S' THEN
        RAISE EXCEPTION 'Crédito recusado#Cliente não autorizado a comprar a prazo.';
    END IF;

    SELECT cpg.qtdtitvcdpdr, cpg.qtdtitabepdr INTO v_max_vencido, v_max_abertos
      FROM tcpg cpg WHERE cpg.cod_pagto = c.cpg ORDER BY cpg.cod_emp LIMIT 1;
    v_max_vencido := coalesce(v_max_vencido, 0);
    v_max_abertos := coalesce(v_max_abertos, 0);

    SELECT count(*) INTO v_vencidas
      FROM cr_titulo t JOIN cr_parcelas p ON p.cod_emp = t.cod_emp AND p.titulo = t.titulo AND p.tipo = t.tipo
     WHERE t.cod_cli = pcod_cli AND t.situacao = 'A' AND p.situacao = 'A' AND p.dt_vecto < CURRENT_DATE;
    IF v_vencidas > v_max_vencido THEN
        RAISE EXCEPTION 'Crédito recusado#Cliente com % parcela(s) vencida(s) em aberto.', v_vencidas;
    END IF;

    -- open amount: open instalment balances, or the whole title when it has none
    SELECT count(*),
           coalesce(sum(CASE WHEN x.parcelas = 0 THEN x.valor ELSE x.saldo_parcelas END), 0)
      INTO v_abertos, v_aberto
      FROM (SELECT t.valor,
                   (SELECT count(*) FROM cr_parcelas p
                     WHERE p.cod_emp = t.cod_emp AND p.titulo = t.titulo AND p.tipo = t.tipo) AS parcelas,
                   (SELECT coalesce(sum(p.vr_par - p.vr_pago), 0) FROM cr_parcelas p
                     WHERE p.cod_emp = t.cod_emp AND p.titulo = t.titulo AND p.tipo = t.tipo
                       AND p.situacao = 'A') AS saldo_parcelas
              FROM cr_titulo t
             WHERE t.cod_cli = pcod_cli AND t.situacao = 'A') x;

    IF v_max_abertos > 0 AND v_abertos >= v_max_abertos THEN
        RAISE EXCEPTION 'Crédito recusado#Cliente com % título(s) em aberto; o máximo é %.', v_abertos, v_max_abertos;
    END IF;
    IF c.limite_credito IS NOT NULL AND v_aberto >= c.limite_credito THEN
        RAISE EXCEPTION 'Crédito recusado#Limite de crédito excedido (limite R$ %, em aberto R$ %).',
            kpdv_formata_valor(c.limite_credito), kpdv_formata_valor(v_aberto);
    END IF;

    cod_cli := pcod_cli;
    limite_credito := c.limite_credito;
    valor_aberto := v_aberto;
    credito_disponivel := c.limite_credito - v_aberto;
    RETURN NEXT;
END
$$;

-- ---------------------------------------------------------------------------
-- PRC_ERP_INSERE_NF_TOTECF: the fiscal day totals of one cashier. Sending
-- the same day again (a closing retried) replaces the earlier values.
-- ---------------------------------------------------------------------------

CREATE OR REPLACE FUNCTION prc_erp_insere_nf_totecf(
    pcod_emp         INTEGER,
    pcod_fil         INTEGER,
    pcod_cxa         INTEGER,
    pdata            TIMESTAMP,
    pcont_reducao    INTEGER,
    pcont_reinicio   INTEGER,
    pcont_ini        INTEGER,
    pcont_fim        INTEGER,
    pvlr_total       NUMERIC,
    pvlr_venda_brt   NUMERIC,
    pvlr_tot_canc    NUMERIC,
    pvlr_tot_desc    NUMERIC,
    paliq_0_bc_icms  NUMERIC,
    paliq_0_imposto  NUMERIC,
    paliq_7_bc_icms  NUMERIC,
    paliq_7_imposto  NUMERIC,
    paliq_12_bc_icms NUMERIC,
    paliq_12_imposto NUMERIC,
    paliq_18_bc_icms NUMERIC,
    paliq_18_imposto NUMERIC,
    paliq_25_bc_icms NUMERIC,
    paliq_25_imposto NUMERIC,
    pvr_subst_trib_f NUMERIC,
    pvr_isencao_i    NUMERIC,
    pvr_naoincid_n   NUMERIC)
RETURNS VOID
LANGUAGE plpgsql AS $$
BEGIN
    IF pcod_emp IS NULL OR pcod_fil IS NULL OR pcod_cxa IS NULL OR pdata IS NULL THEN
        RAISE EXCEPTION 'Totais do dia sem empresa, filial, caixa ou data.';
    END IF;

    INSERT INTO pv_nf_totecf AS t (
        cod_emp, cod_fil, cod_cxa, data, cont_reducao, cont_reinicio, cont_ini, cont_fim,
        vlr_total, vlr_venda_brt, vlr_tot_canc, vlr_tot_desc,
        aliq_0_bc_icms, aliq_0_imposto, aliq_7_bc_icms, aliq_7_imposto,
        aliq_12_bc_icms, aliq_12_imposto, aliq_18_bc_icms, aliq_18_imposto,
        aliq_25_bc_icms, aliq_25_imposto, vr_subst_trib_f, vr_isencao_i, vr_naoincid_n, dt_atualizacao)
    VALUES (
        pcod_emp, pcod_fil, pcod_cxa, pdata::DATE, pcont_reducao, pcont_reinicio, pcont_ini, pcont_fim,
        coalesce(pvlr_total, 0), coalesce(pvlr_venda_brt, 0), coalesce(pvlr_tot_canc, 0), coalesce(pvlr_tot_desc, 0),
        coalesce(paliq_0_bc_icms, 0), coalesce(paliq_0_imposto, 0), coalesce(paliq_7_bc_icms, 0), coalesce(paliq_7_imposto, 0),
        coalesce(paliq_12_bc_icms, 0), coalesce(paliq_12_imposto, 0), coalesce(paliq_18_bc_icms, 0), coalesce(paliq_18_imposto, 0),
        coalesce(paliq_25_bc_icms, 0), coalesce(paliq_25_imposto, 0),
        coalesce(pvr_subst_trib_f, 0), coalesce(pvr_isencao_i, 0), coalesce(pvr_naoincid_n, 0), LOCALTIMESTAMP)
    ON CONFLICT (cod_emp, cod_fil, cod_cxa, data) DO UPDATE SET
        cont_reducao = excluded.cont_reducao,
        cont_reinicio = excluded.cont_reinicio,
        cont_ini = excluded.cont_ini,
        cont_fim = excluded.cont_fim,
        vlr_total = excluded.vlr_total,
        vlr_venda_brt = excluded.vlr_venda_brt,
        vlr_tot_canc = excluded.vlr_tot_canc,
        vlr_tot_desc = excluded.vlr_tot_desc,
        aliq_0_bc_icms = excluded.aliq_0_bc_icms,
        aliq_0_imposto = excluded.aliq_0_imposto,
        aliq_7_bc_icms = excluded.aliq_7_bc_icms,
        aliq_7_imposto = excluded.aliq_7_imposto,
        aliq_12_bc_icms = excluded.aliq_12_bc_icms,
        aliq_12_imposto = excluded.aliq_12_imposto,
        aliq_18_bc_icms = excluded.aliq_18_bc_icms,
        aliq_18_imposto = excluded.aliq_18_imposto,
        aliq_25_bc_icms = excluded.aliq_25_bc_icms,
        aliq_25_imposto = excluded.aliq_25_imposto,
        vr_subst_trib_f = excluded.vr_subst_trib_f,
        vr_isencao_i = excluded.vr_isencao_i,
        vr_naoincid_n = excluded.vr_naoincid_n,
        dt_atualizacao = excluded.dt_atualizacao;
END
$$;

-- ---------------------------------------------------------------------------
-- FN_PDV_VENDAS_INTEG_CAIXA_ERP: the value of the orders that one cashier's
-- sales of one day became in the back office, for one situation ("F"
-- invoiced, "C" cancelled). 0 when there are none.
-- ---------------------------------------------------------------------------

CREATE OR REPLACE FUNCTION fn_pdv_vendas_integ_caixa_erp(pcod_caixa INTEGER, psituacao VARCHAR, pdata DATE)
RETURNS NUMERIC
LANGUAGE sql STABLE AS $$
    SELECT coalesce(sum(p.vr_pedido), 0)::NUMERIC(15,2)
      FROM pv_pedido p
     WHERE p.cod_caixa = pcod_caixa
       AND p.situacao = upper(trim(psituacao))
       AND p.data = pdata
$$;
