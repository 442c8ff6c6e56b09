-- KestroPDV reference back office: demo data.
--
-- One company with one branch in São Paulo, cashier 1, the anonymous consumer
-- (customer 1, the checkout's "Cliente Consumidor"), agreement customers,
-- payment conditions with instalments, sellers, a movement type, a few
-- products with stock, and one open order to try the order link with.
-- Names are fictitious; CNPJ, CPF, IE and barcodes carry valid check digits.
--
-- Re-runnable: rows that already exist are left as they are.
-- Load after schema.sql and procedures.sql.

SET client_min_messages = warning;
SET datestyle = 'ISO, MDY';

INSERT INTO TEMPRESA (COD_EMP, RAZAO_SOCIAL, FANTASIA, CNPJ, IE, ENDERECO, NUMERO, BAIRRO, CIDADE, UF, CEP,
                      TELEFONE, EMAIL, CNPJ_SW_HOUSE, ASSINATURA_SAT_SW_HOUSE)
VALUES (1, 'COMERCIAL EXEMPLO ATACADO E VAREJO LTDA', 'MERCADO EXEMPLO', '12345678000195', '110222336048',
        'RUA DAS AMOSTRAS', '100', 'CENTRO', 'SAO PAULO', 'SP', '01001000',
        '1130000000', 'contato@mercado-exemplo.invalid', '11222333000181',
        -- a 344-character demo signature (base64 of 256 bytes); not valid before any tax authority
        replace(encode(sha512('kestropdv-demo-1'::bytea) || sha512('kestropdv-demo-2'::bytea)
                       || sha512('kestropdv-demo-3'::bytea) || sha512('kestropdv-demo-4'::bytea), 'base64'),
                E'\n', ''))
ON CONFLICT (COD_EMP) DO NOTHING;

INSERT INTO TDIVISAO (COD_DIV, COD_EMP, RAZAO_SOCIAL, FANTASIA, CNPJ, IE, INSCRICAO_MUNICIPAL,
                      REGIME_TRIB_ISSQN, IND_RAT_ISSQN, CRT, ENDERECO, NUMERO, BAIRRO, CIDADE, UF, CEP)
VALUES (1, 1, 'COMERCIAL EXEMPLO ATACADO E VAREJO LTDA', 'MERCADO EXEMPLO - MATRIZ', '12345678000195',
        '110222336048', '12345678', 6, 1, 3, 'RUA DAS AMOSTRAS', '100', 'CENTRO', 'SAO PAULO', 'SP', '01001000')
ON CONFLICT (COD_DIV) DO NOTHING;

INSERT INTO VD_TIPOMOVTO (COD_EMP, COD_TIPO_OP, DESCRICAO)
VALUES (1, 1, 'VENDA PDV'), (1, 2, 'VENDA ATACADO')
ON CONFLICT DO NOTHING;

-- Demo SAT device: serial number and activation code of the emulator set-up.
INSERT INTO PV_CAIXAS (COD_CAIXA, COD_EMP, COD_DIV, DESCRICAO, MODIMPECF, TIPO_MOVTO, NR_SERIE_EQP, VERSAO_PDV,
                       SAT_COD_ATIVACAO, SAT_UTF8, SAT_FORMATA_XML, SAT_SALVA_CFES, SAT_AMBIENTE_OPERACAO,
                       SAT_PAG_COD, SAT_VERSAO, SAT_MODELO)
VALUES (1, 1, 1, 'CAIXA 01', '0', 1, '900000001', NULL,
        '12345678', 'S', 'N', 'S', 1, 0, '0.08', 1)
ON CONFLICT (COD_CAIXA) DO NOTHING;

INSERT INTO VD_PARAMETRO (COD_EMP, TIPOCOMISSAO) VALUES (1, 'P')
ON CONFLICT (COD_EMP) DO NOTHING;

INSERT INTO VD_VENDEDOR (COD_VEND, NOME, COM1)
VALUES (1, 'VENDEDOR PADRAO LOJA', 1.0000),
       (2, 'ANA EXEMPLO VENDAS', 2.5000)
ON CONFLICT (COD_VEND) DO NOTHING;

-- Conditions 1-4 map the checkout's cash, cheque, card and ticket; 5 and 6
-- are agreement terms.
INSERT INTO TCPG (COD_EMP, COD_PAGTO, DESCRICAO, ENTRADA, PERC_ENTRADA, PARCELAS, INTERVALO, DIAS_VENC,
                  QTDTITABEPDR, QTDTITVCDPDR, COD_LSTPRC, BXEST, NFE_INDICADOR_PAG)
VALUES (1, 1, 'A VISTA - DINHEIRO', 'N', 0, 1, 0, 0, 0, 0, 1, 'S', 0),
       (1, 2, 'A VISTA - CHEQUE',   'N', 0, 1, 0, 0, 0, 0, 1, 'S', 0),
       (1, 3, 'CARTAO',             'N', 0, 1, 0, 0, 0, 0, 1, 'S', 0),
       (1, 4, 'TICKET',             'N', 0, 1, 0, 0, 0, 0, 1, 'S', 0),
       (1, 5, 'CONVENIO 30 DIAS',   'N', 0, 1, 30, 30, 0, 0, 1, 'S', 1),
       (1, 6, 'CONVENIO 30/60 DIAS', 'N', 0, 2, 30, 30, 6, 0, 1, 'S', 1)
ON CONFLICT DO NOTHING;

INSERT INTO TCPG_ITENS (COD_EMP, COD_PAGTO, PARCELA, PERC_PARCELA, INTERVALO)
VALUES (1, 1, 1, 100, 0),
       (1, 2, 1, 100, 0),
       (1, 3, 1, 100, 0),
       (1, 4, 1, 100, 0),
       (1, 5, 1, 100, 30),
       (1, 6, 1, 50, 30),
       (1, 6, 2, 50, 60)
ON CONFLICT DO NOTHING;

INSERT INTO TCLIENTES (COD_CLI, RAZAO_SOCIAL, NOME_FANTASIA, CNPJ_CPF, ENDERECO, NUMERO, BAIRRO, CIDADE, UF, CEP,
                       VENDEDOR, CPG, DESCONTO, ATIVO, CLIGERVDA, CLIGERCR, LIMITE_CREDITO, BLOQUEADO, MOTIVO_BLOQUEIO)
VALUES (1, 'CONSUMIDOR FINAL', 'CONSUMIDOR FINAL', NULL, NULL, NULL, NULL, 'SAO PAULO', 'SP', NULL,
        1, 1, 0, 'S', 'N', 'N', NULL, 'N', NULL),
       (2, 'MARIA EXEMPLO DA SILVA', 'MARIA EXEMPLO', '12345678909', 'RUA FICTICIA', '12', 'MOOCA', 'SAO PAULO', 'SP', '03101000',
        2, 6, 5, 'S', 'S', 'S', 1000.00, 'N', NULL),
       (3, 'MARCOS FICTICIO SOUZA', 'MARCOS FICTICIO', '98765432100', 'AVENIDA MODELO', '450', 'SE', 'SAO PAULO', 'SP', '01002000',
        1, 5, 0, 'S', 'S', 'S', NULL, 'N', NULL),
       (4, 'JOAO TESTE BLOQUEADO', 'JOAO TESTE', '11144477735', 'RUA DO ENSAIO', '7', 'LAPA', 'SAO PAULO', 'SP', '05001000',
        1, 5, 0, 'S', 'S', 'S', 500.00, 'S', 'Cadastro em revisão'),
       (5, 'EMPRESA CONVENIADA EXEMPLO LTDA', 'CONVENIADA EXEMPLO', '98765432000198', 'RUA PROTOTIPO', '900', 'BRAS', 'SAO PAULO', 'SP', '03001000',
        2, 5, 0, 'S', 'S', 'S', 5000.00, 'N', NULL)
ON CONFLICT (COD_CLI) DO NOTHING;

INSERT INTO CE_PRODUTOS (COD_PROD, DESCRICAO, UNID, COD_BARRA, COMISSAO, VR_CUSTO, VR_VENDA)
VALUES (1001, 'ARROZ BRANCO TIPO 1 5KG',     'UN', '2000001001004', 1.0000, 17.5000, 24.9000),
       (1002, 'FEIJAO CARIOCA TIPO 1 1KG',   'UN', '2000001002001', 1.0000,  5.2000,  7.9900),
       (1003, 'OLEO DE SOJA 900ML',          'UN', '2000001003008', 0.5000,  4.9000,  6.4900),
       (1004, 'BANANA PRATA',                'KG', '2000001004005', 2.0000,  2.8000,  5.9800),
       (1005, 'REFRIGERANTE COLA 2L',        'UN', '2000001005002', 1.5000,  5.9000,  9.4900)
ON CONFLICT (COD_PROD) DO NOTHING;

INSERT INTO CE_ESTOQUE (COD_EMP, COD_FIL, COD_PROD, QTD_ESTOQUE, DT_ULT_MOVTO)
VALUES (1, 1, 1001, 120, LOCALTIMESTAMP),
       (1, 1, 1002, 200, LOCALTIMESTAMP),
       (1, 1, 1003, 150, LOCALTIMESTAMP),
       (1, 1, 1004, 80.500, LOCALTIMESTAMP),
       (1, 1, 1005, 96, LOCALTIMESTAMP)
ON CONFLICT DO NOTHING;

-- An order typed in the back office for customer 2, open, to be billed at
-- the checkout through the order link.
INSERT INTO PV_PEDIDO (COD_EMP, COD_PED, COD_DIV, COD_CLI, DATA, DT_VECTO, SITUACAO, COD_VEND, COD_PAGTO, FLAG,
                       USUARIO, VR_PEDIDO, VR_CUSTO, VR_COMISSAO, VR_DESC)
VALUES (1, 1, 1, 2, CURRENT_DATE, CURRENT_DATE + 30, 'A', 2, 6, 'N', 'RETAGUARDA', 74.630, 52.000, 0, 0)
ON CONFLICT DO NOTHING;

INSERT INTO PV_PED_ITEM (COD_EMP, COD_PED, ITEM, COD_PROD, UNID, QTD, QTD_SOLIC, VR_CUSTO, VR_UNIT, VR_VENDA_ORIG,
                         DESCONTO, VR_TOTAL, CANCELADO, COD_FIL_EST_FISICO)
VALUES (1, 1, 1, 1001, 'UN', 2, 2, 17.5000, 24.9000, 24.9000, 0, 49.800, 'N', 1),
       (1, 1, 2, 1002, 'UN', 1, 1,  5.2000,  7.9900,  7.9900, 0,  7.990, 'N', 1),
       (1, 1, 3, 1005, 'UN', 2, 2,  5.9000,  8.4200,  9.4900, 0, 16.840, 'N', 1)
ON CONFLICT DO NOTHING;
