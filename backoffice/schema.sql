-- KestroPDV reference back office: tables.
--
-- Every table the checkout reads or writes, under the names it uses. Identifiers
-- are unquoted, so PostgreSQL folds them to lower case and the checkout's
-- statements match whatever case they are written in.
--
-- Re-runnable: tables and indexes are created only when missing. A table that
-- already exists is left as it is, except for the few columns added or
-- widened in place below (each says so).
--
-- Load order: schema.sql, procedures.sql, then (optionally) seed-demo.sql.

SET client_min_messages = warning;

-- The checkout writes dates into its inserts as month/day/year text
-- ('05/17/2024'). Pin the date order for every later session of this
-- database; a loader that does not own the database gets a notice instead.
DO $$
BEGIN
    EXECUTE format('ALTER DATABASE %I SET datestyle = %L', current_database(), 'ISO, MDY');
EXCEPTION WHEN insufficient_privilege THEN
    RAISE NOTICE 'datestyle not pinned (not the owner of %): set it to ISO, MDY', current_database();
END
$$;
SET datestyle = 'ISO, MDY';

-- ---------------------------------------------------------------------------
-- Company, branches, cashiers
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS TEMPRESA (
    COD_EMP                 INTEGER      NOT NULL PRIMARY KEY,
    RAZAO_SOCIAL            VARCHAR(60)  NOT NULL,
    FANTASIA                VARCHAR(60)  NOT NULL,
    CNPJ                    VARCHAR(14),
    IE                      VARCHAR(14),
    ENDERECO                VARCHAR(60),
    NUMERO                  VARCHAR(10),
    COMPLEMENTO             VARCHAR(40),
    BAIRRO                  VARCHAR(40),
    CIDADE                  VARCHAR(40),
    UF                      CHAR(2),
    CEP                     VARCHAR(8),
    TELEFONE                VARCHAR(20),
    EMAIL                   VARCHAR(100),
    -- the software house's identity, copied into the cashier's SAT settings
    CNPJ_SW_HOUSE           VARCHAR(14),
    ASSINATURA_SAT_SW_HOUSE VARCHAR(344)
);

-- Branch codes are unique across companies: the checkout finds a branch's
-- company by COD_DIV alone.
CREATE TABLE IF NOT EXISTS TDIVISAO (
    COD_DIV             INTEGER     NOT NULL PRIMARY KEY,
    COD_EMP             INTEGER     NOT NULL REFERENCES TEMPRESA (COD_EMP),
    RAZAO_SOCIAL        VARCHAR(60) NOT NULL,
    FANTASIA            VARCHAR(60),
    CNPJ                VARCHAR(14),
    IE                  VARCHAR(14),
    INSCRICAO_MUNICIPAL VARCHAR(20),
    -- 0 Microempresa Municipal ... 6 Nenhum
    REGIME_TRIB_ISSQN   INTEGER     NOT NULL DEFAULT 6,
    -- 0 Sim, 1 Não
    IND_RAT_ISSQN       INTEGER     NOT NULL DEFAULT 1,
    -- 1 Simples Nacional, 2 Simples (excesso de sublimite), 3 Regime Normal
    CRT                 INTEGER     NOT NULL DEFAULT 3,
    ENDERECO            VARCHAR(60),
    NUMERO              VARCHAR(10),
    BAIRRO              VARCHAR(40),
    CIDADE              VARCHAR(40),
    UF                  CHAR(2),
    CEP                 VARCHAR(8),
    UNIQUE (COD_EMP, COD_DIV)
);

CREATE TABLE IF NOT EXISTS VD_TIPOMOVTO (
    COD_EMP     INTEGER     NOT NULL REFERENCES TEMPRESA (COD_EMP),
    COD_TIPO_OP INTEGER     NOT NULL,
    DESCRICAO   VARCHAR(60) NOT NULL,
    PRIMARY KEY (COD_EMP, COD_TIPO_OP)
);

-- Cashier registrations. COD_CAIXA is unique on its own: the checkout looks
-- its cashier up by that code alone. NR_SERIE_EQP (the SAT device's serial
-- number) is how a checkout finds its registration.
-- SAT_COD_ATIVACAO is the device's activation code in clear text, because the
-- checkout copies it as read; grant SELECT on this table only to the
-- checkout's and the administrators' logins.
CREATE TABLE IF NOT EXISTS PV_CAIXAS (
    COD_CAIXA             INTEGER     NOT NULL PRIMARY KEY,
    COD_EMP               INTEGER     NOT NULL,
    COD_DIV               INTEGER     NOT NULL,
    DESCRICAO             VARCHAR(60),
    -- printer model; "0" and "3" select the stock write-off kind
    MODIMPECF             VARCHAR(10),
    TIPO_MOVTO            INTEGER,
    NR_SERIE_EQP          VARCHAR(20) UNIQUE,
    VERSAO_PDV            VARCHAR(20),
    SAT_COD_ATIVACAO      VARCHAR(30),
    SAT_UTF8              CHAR(1)     NOT NULL DEFAULT 'S',
    SAT_FORMATA_XML       CHAR(1)     NOT NULL DEFAULT 'N',
    SAT_SALVA_CFES        CHAR(1)     NOT NULL DEFAULT 'S',
    -- 0 produção, 1 homologação
    SAT_AMBIENTE_OPERACAO INTEGER     NOT NULL DEFAULT 1,
    SAT_PAG_COD           INTEGER     NOT NULL DEFAULT 0,
    SAT_VERSAO            VARCHAR(10),
    -- 0 none, 1 cdecl, 2 stdcall
    SAT_MODELO            INTEGER     NOT NULL DEFAULT 1,
    FOREIGN KEY (COD_EMP, COD_DIV) REFERENCES TDIVISAO (COD_EMP, COD_DIV)
);

-- ERP settings; one row. The update server's values are stored enciphered
-- with the checkout's text cipher, never in clear.
CREATE TABLE IF NOT EXISTS TPARAMETROS (
    ID          INTEGER      NOT NULL PRIMARY KEY DEFAULT 1 CHECK (ID = 1),
    FTP         VARCHAR(200),
    FTP_USUARIO VARCHAR(200),
    FTP_SENHA   VARCHAR(200),
    FTP_PASTA   VARCHAR(300)
);

-- ---------------------------------------------------------------------------
-- Customers, sellers, payment conditions, products
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS VD_VENDEDOR (
    COD_VEND INTEGER      NOT NULL PRIMARY KEY,
    NOME     VARCHAR(60)  NOT NULL,
    -- commission rate, percent
    COM1     NUMERIC(7,4) NOT NULL DEFAULT 0,
    ATIVO    CHAR(1)      NOT NULL DEFAULT 'S'
);

-- Sales parameters; one row per company. TIPOCOMISSAO: "V" seller's rate,
-- "P" product's rate, anything else no commission.
CREATE TABLE IF NOT EXISTS VD_PARAMETRO (
    COD_EMP      INTEGER NOT NULL PRIMARY KEY REFERENCES TEMPRESA (COD_EMP),
    TIPOCOMISSAO CHAR(1) NOT NULL DEFAULT 'N'
);

CREATE TABLE IF NOT EXISTS TCPG (
    COD_EMP           INTEGER      NOT NULL REFERENCES TEMPRESA (COD_EMP),
    COD_PAGTO         INTEGER      NOT NULL,
    DESCRICAO         VARCHAR(60)  NOT NULL,
    ENTRADA           CHAR(1)      NOT NULL DEFAULT 'N',
    PERC_ENTRADA      NUMERIC(7,4) NOT NULL DEFAULT 0,
    PARCELAS          INTEGER      NOT NULL DEFAULT 0,
    INTERVALO         INTEGER      NOT NULL DEFAULT 0,
    DIAS_VENC         INTEGER      NOT NULL DEFAULT 0,
    -- credit rules of the condition: how many open titles a customer may
    -- hold (0 = no limit) and how many overdue instalments are tolerated
    QTDTITABEPDR      INTEGER      NOT NULL DEFAULT 0,
    QTDTITVCDPDR      INTEGER      NOT NULL DEFAULT 0,
    COD_LSTPRC        INTEGER,
    BXEST             CHAR(1)      NOT NULL DEFAULT 'S',
    -- 0 à vista, 1 a prazo, 2 outros
    NFE_INDICADOR_PAG INTEGER      NOT NULL DEFAULT 0,
    PRIMARY KEY (COD_EMP, COD_PAGTO)
);

CREATE TABLE IF NOT EXISTS TCPG_ITENS (
    COD_EMP      INTEGER      NOT NULL,
    COD_PAGTO    INTEGER      NOT NULL,
    PARCELA      INTEGER      NOT NULL,
    PERC_PARCELA NUMERIC(7,4) NOT NULL,
    -- days after the sale date
    INTERVALO    INTEGER      NOT NULL DEFAULT 0,
    PRIMARY KEY (COD_EMP, COD_PAGTO, PARCELA),
    FOREIGN KEY (COD_EMP, COD_PAGTO) REFERENCES TCPG (COD_EMP, COD_PAGTO) ON DELETE CASCADE
);

-- CLIGERVDA: may buy at the checkout on agreement; CLIGERCR: the sale
-- generates a receivable. LIMITE_CREDITO NULL means no amount limit.
CREATE TABLE IF NOT EXISTS TCLIENTES (
    COD_CLI          INTEGER       NOT NULL PRIMARY KEY,
    RAZAO_SOCIAL     VARCHAR(60)   NOT NULL,
    NOME_FANTASIA    VARCHAR(60)   NOT NULL,
    CNPJ_CPF         VARCHAR(14),
    IE               VARCHAR(14),
    ENDERECO         VARCHAR(60),
    NUMERO           VARCHAR(10),
    BAIRRO           VARCHAR(40),
    CIDADE           VARCHAR(40),
    UF               CHAR(2),
    CEP              VARCHAR(8),
    TELEFONE         VARCHAR(20),
    VENDEDOR         INTEGER       NOT NULL DEFAULT 0,
    CPG              INTEGER       NOT NULL DEFAULT 0,
    DESCONTO         NUMERIC(7,4)  NOT NULL DEFAULT 0,
    ATIVO            CHAR(1)       NOT NULL DEFAULT 'S',
    CLIGERVDA        CHAR(1)       NOT NULL DEFAULT 'N',
    CLIGERCR         CHAR(1)       NOT NULL DEFAULT 'N',
    LIMITE_CREDITO   NUMERIC(15,2),
    BLOQUEADO        CHAR(1)       NOT NULL DEFAULT 'N',
    MOTIVO_BLOQUEIO  VARCHAR(100)
);
CREATE INDEX IF NOT EXISTS TCLIENTES_NOME_FANTASIA ON TCLIENTES (NOME_FANTASIA);

CREATE TABLE IF NOT EXISTS CE_PRODUTOS (
    COD_PROD    INTEGER       NOT NULL PRIMARY KEY,
    DESCRICAO   VARCHAR(120)  NOT NULL,
    UNID        VARCHAR(5)    NOT NULL DEFAULT 'UN',
    UNID2       VARCHAR(5),
    COD_BARRA   VARCHAR(14),
    -- commission rate, percent
    COMISSAO    NUMERIC(7,4)  NOT NULL DEFAULT 0,
    VR_CUSTO    NUMERIC(15,4) NOT NULL DEFAULT 0,
    VR_VENDA    NUMERIC(15,4) NOT NULL DEFAULT 0,
    ATIVO       CHAR(1)       NOT NULL DEFAULT 'S',
    -- IBS/CBS: situation code and tax class (the product file's
    -- PROCST_IBSCBS and PROCCLASSTRIB); fully taxed by default.
    CST_IBSCBS  VARCHAR(3)    NOT NULL DEFAULT '000' CHECK (CST_IBSCBS ~ '^[0-9]{3}$'),
    CCLASSTRIB  VARCHAR(6)    NOT NULL DEFAULT '000001' CHECK (CCLASSTRIB ~ '^[0-9]{6}$')
);
-- Databases made before the tax reform gain the two columns in place.
ALTER TABLE CE_PRODUTOS
    ADD COLUMN IF NOT EXISTS CST_IBSCBS VARCHAR(3) NOT NULL DEFAULT '000' CHECK (CST_IBSCBS ~ '^[0-9]{3}$'),
    ADD COLUMN IF NOT EXISTS CCLASSTRIB VARCHAR(6) NOT NULL DEFAULT '000001' CHECK (CCLASSTRIB ~ '^[0-9]{6}$');

-- ---------------------------------------------------------------------------
-- Stock
-- ---------------------------------------------------------------------------

-- Balance per company, branch and product. No key to CE_PRODUTOS: a sale of
-- a product the back office does not know yet still moves its stock.
CREATE TABLE IF NOT EXISTS CE_ESTOQUE (
    COD_EMP      INTEGER       NOT NULL,
    COD_FIL      INTEGER       NOT NULL,
    COD_PROD     INTEGER       NOT NULL,
    QTD_ESTOQUE  NUMERIC(15,3) NOT NULL DEFAULT 0,
    DT_ULT_MOVTO TIMESTAMP,
    PRIMARY KEY (COD_EMP, COD_FIL, COD_PROD),
    FOREIGN KEY (COD_EMP, COD_FIL) REFERENCES TDIVISAO (COD_EMP, COD_DIV)
);

CREATE TABLE IF NOT EXISTS CE_MOVTO_ESTOQUE (
    ID             BIGINT        GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    COD_EMP        INTEGER       NOT NULL,
    COD_FIL        INTEGER       NOT NULL,
    COD_PROD       INTEGER       NOT NULL,
    UNID           VARCHAR(5),
    -- "E" in, "S" out
    TIPO_MOVTO     CHAR(1)       NOT NULL CHECK (TIPO_MOVTO IN ('E', 'S')),
    QTD_MOVTO      NUMERIC(15,3) NOT NULL,
    SALDO_ANTERIOR NUMERIC(15,3) NOT NULL,
    SALDO_ATUAL    NUMERIC(15,3) NOT NULL,
    HISTORICO      VARCHAR(100),
    USUARIO        VARCHAR(30),
    TIPO_BAIXA     CHAR(1),
    DT_MOVTO       TIMESTAMP     NOT NULL DEFAULT LOCALTIMESTAMP
);
CREATE INDEX IF NOT EXISTS CE_MOVTO_ESTOQUE_PROD ON CE_MOVTO_ESTOQUE (COD_EMP, COD_FIL, COD_PROD, DT_MOVTO);

-- ---------------------------------------------------------------------------
-- Sales orders
-- ---------------------------------------------------------------------------

-- Last order number handed out per company.
CREATE TABLE IF NOT EXISTS PV_PEDIDO_NUMERACAO (
    COD_EMP     INTEGER NOT NULL PRIMARY KEY REFERENCES TEMPRESA (COD_EMP),
    ULT_COD_PED INTEGER NOT NULL
);

-- SITUACAO: "A" open, "F" invoiced, "C" cancelled.
-- NUMVENPDV is the checkout's control number (sale "-" cashier); the unique
-- key is what keeps one sale from being posted twice, even when two
-- integrations race. Orders typed in the back office leave it NULL.
CREATE TABLE IF NOT EXISTS PV_PEDIDO (
    COD_EMP     INTEGER       NOT NULL,
    COD_PED     INTEGER       NOT NULL,
    COD_DIV     INTEGER       NOT NULL,
    COD_CLI     INTEGER       NOT NULL DEFAULT 0,
    DATA        DATE          NOT NULL DEFAULT CURRENT_DATE,
    DT_VECTO    DATE,
    COD_FORMA   INTEGER,
    SITUACAO    CHAR(1)       NOT NULL DEFAULT 'A' CHECK (SITUACAO IN ('A', 'F', 'C')),
    COD_VEND    INTEGER       NOT NULL DEFAULT 0,
    COD_PAGTO   INTEGER       NOT NULL DEFAULT 0,
    FLAG        CHAR(1)       NOT NULL DEFAULT 'N',
    USUARIO     VARCHAR(30),
    NUMVENPDV   VARCHAR(20),
    SERIE       VARCHAR(3),
    GERAUTNF    CHAR(1),
    AUTORIZACAO VARCHAR(20),
    COD_CAIXA   INTEGER,
    TIPO_MOVTO  INTEGER,
    VR_PEDIDO   NUMERIC(15,3) NOT NULL DEFAULT 0,
    VR_CUSTO    NUMERIC(15,3) NOT NULL DEFAULT 0,
    VR_COMISSAO NUMERIC(15,3) NOT NULL DEFAULT 0,
    VR_DESC     NUMERIC(15,4) NOT NULL DEFAULT 0,
    OBS         VARCHAR(200),
    DT_INC      TIMESTAMP     NOT NULL DEFAULT LOCALTIMESTAMP,
    PRIMARY KEY (COD_EMP, COD_PED),
    CONSTRAINT PV_PEDIDO_NUMVENPDV_UNICO UNIQUE (COD_EMP, NUMVENPDV)
);
CREATE INDEX IF NOT EXISTS PV_PEDIDO_CAIXA_DATA ON PV_PEDIDO (COD_CAIXA, DATA, SITUACAO);

CREATE TABLE IF NOT EXISTS PV_PED_ITEM (
    COD_EMP            INTEGER       NOT NULL,
    COD_PED            INTEGER       NOT NULL,
    ITEM               INTEGER       NOT NULL,
    COD_PROD           INTEGER       NOT NULL,
    UNID               VARCHAR(5),
    QTD                NUMERIC(15,3) NOT NULL DEFAULT 0,
    QTD_SOLIC          NUMERIC(15,3) NOT NULL DEFAULT 0,
    VR_CUSTO           NUMERIC(15,4) NOT NULL DEFAULT 0,
    VR_UNIT            NUMERIC(15,4) NOT NULL DEFAULT 0,
    VR_VENDA_ORIG      NUMERIC(15,4) NOT NULL DEFAULT 0,
    -- discount per unit
    DESCONTO           NUMERIC(15,4) NOT NULL DEFAULT 0,
    VR_TOTAL           NUMERIC(15,3) NOT NULL DEFAULT 0,
    COMISSAO           NUMERIC(7,4),
    CANCELADO          CHAR(1)       NOT NULL DEFAULT 'N',
    PERC_ICMS          NUMERIC(7,4),
    REDBASICMS         NUMERIC(7,4),
    COD_FIL_EST_FISICO INTEGER,
    PRIMARY KEY (COD_EMP, COD_PED, ITEM),
    FOREIGN KEY (COD_EMP, COD_PED) REFERENCES PV_PEDIDO (COD_EMP, COD_PED) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS PV_PED_ITEM_IMPOSTO (
    COD_EMP        INTEGER       NOT NULL,
    COD_PED        INTEGER       NOT NULL,
    ITEM           INTEGER       NOT NULL,
    COD_PROD       INTEGER       NOT NULL,
    COD_FIL        INTEGER,
    CFOP           VARCHAR(6),
    -- origin digit followed by the ICMS CST or CSOSN ("0102")
    SIT_TRIB       VARCHAR(5),
    ALIQ_ICMS      NUMERIC(7,4),
    RED_BASE_ICMS  NUMERIC(7,4),
    BC_ICMS        NUMERIC(15,2),
    VR_ICMS        NUMERIC(15,2),
    ALIQ_IPI       NUMERIC(7,4),
    CST_IPI        VARCHAR(3),
    VLR_PAUTA_IPI  NUMERIC(15,4),
    ALIQ_PIS       NUMERIC(7,4),
    CST_PIS        VARCHAR(3),
    BC_PIS         NUMERIC(15,2),
    VR_PIS         NUMERIC(15,2),
    ALIQ_COFINS    NUMERIC(7,4),
    CST_COFINS     VARCHAR(3),
    BC_COFINS      NUMERIC(15,2),
    VR_COFINS      NUMERIC(15,2),
    FATOR_QTD_TRIB NUMERIC(15,4),
    PRIMARY KEY (COD_EMP, COD_PED, ITEM),
    FOREIGN KEY (COD_EMP, COD_PED, ITEM) REFERENCES PV_PED_ITEM (COD_EMP, COD_PED, ITEM) ON DELETE CASCADE
);

-- The checkout inserts this row without a column list: keep exactly these
-- columns in this order.
CREATE TABLE IF NOT EXISTS PV_PEDIDO_AUX_CUPOM (
    COD_EMP        INTEGER     NOT NULL,
    COD_DIV        INTEGER     NOT NULL,
    COD_PED        INTEGER     NOT NULL,
    NCFE           VARCHAR(9)  NOT NULL,
    CNPJCPF_DEST   VARCHAR(14),
    CHAVE_ACESSO   VARCHAR(47),
    PRIMARY KEY (COD_EMP, COD_PED),
    FOREIGN KEY (COD_EMP, COD_PED) REFERENCES PV_PEDIDO (COD_EMP, COD_PED) ON DELETE CASCADE
);
-- NCFE holds the CF-e number (6 digits) or the NFC-e number (up to 9); the
-- model is in the key ("CFe..." or "NFe...", and digits 21-22 of the key).
-- Databases made before the NFC-e are widened in place.
ALTER TABLE PV_PEDIDO_AUX_CUPOM ALTER COLUMN NCFE TYPE VARCHAR(9);

-- Inserted without a column list too: same rule.
CREATE TABLE IF NOT EXISTS PV_ULTPRECO (
    COD_CLI  INTEGER       NOT NULL,
    COD_PROD INTEGER       NOT NULL,
    VR_VENDA NUMERIC(15,4) NOT NULL DEFAULT 0,
    VR_ANTER NUMERIC(15,4) NOT NULL DEFAULT 0,
    DATA     TIMESTAMP     NOT NULL DEFAULT LOCALTIMESTAMP,
    QTD      NUMERIC(15,3) NOT NULL DEFAULT 0,
    PRIMARY KEY (COD_CLI, COD_PROD)
);

-- A back-office order billed by a checkout sale (COD_NUMECF is the sale
-- number). One link per order: it is removed when the sale is cancelled, so
-- the order can be billed again.
CREATE TABLE IF NOT EXISTS PV_PEDIDO_VINC_ECF (
    COD_EMP    INTEGER NOT NULL,
    COD_FIL    INTEGER NOT NULL,
    COD_PED    INTEGER NOT NULL,
    COD_NUMECF INTEGER NOT NULL,
    PRIMARY KEY (COD_EMP, COD_PED)
);

-- ---------------------------------------------------------------------------
-- Receivables
-- ---------------------------------------------------------------------------

-- SITUACAO: "A" open, "Q" settled, "C" cancelled.
CREATE TABLE IF NOT EXISTS CR_TITULO (
    COD_EMP     INTEGER       NOT NULL,
    TITULO      INTEGER       NOT NULL,
    TIPO        VARCHAR(2)    NOT NULL,
    COD_DIV     INTEGER       NOT NULL,
    COD_CLI     INTEGER       NOT NULL,
    DATA        DATE          NOT NULL,
    VALOR       NUMERIC(15,2) NOT NULL,
    COD_PAGTO   INTEGER,
    BOLETO      CHAR(1)       NOT NULL DEFAULT 'N',
    SITUACAO    CHAR(1)       NOT NULL DEFAULT 'A',
    USUARIO_INC VARCHAR(30),
    DT_INC      TIMESTAMP     NOT NULL DEFAULT LOCALTIMESTAMP,
    PRIMARY KEY (COD_EMP, TITULO, TIPO)
);
CREATE INDEX IF NOT EXISTS CR_TITULO_CLIENTE ON CR_TITULO (COD_CLI, SITUACAO);

CREATE TABLE IF NOT EXISTS CR_PARCELAS (
    COD_EMP       INTEGER       NOT NULL,
    TITULO        INTEGER       NOT NULL,
    TIPO          VARCHAR(2)    NOT NULL,
    PARCELA       INTEGER       NOT NULL,
    VR_PAR        NUMERIC(15,2) NOT NULL,
    VR_PAGO       NUMERIC(15,2) NOT NULL DEFAULT 0,
    DT_VECTO      DATE          NOT NULL,
    DT_VECTO_ORIG DATE,
    DT_PAGTO      DATE,
    SITUACAO      CHAR(1)       NOT NULL DEFAULT 'A',
    COD_DIV       INTEGER,
    PRIMARY KEY (COD_EMP, TITULO, TIPO, PARCELA),
    FOREIGN KEY (COD_EMP, TITULO, TIPO) REFERENCES CR_TITULO (COD_EMP, TITULO, TIPO) ON DELETE CASCADE
);

-- ---------------------------------------------------------------------------
-- Fiscal day totals sent by each cashier at cash closing
-- ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS PV_NF_TOTECF (
    COD_EMP          INTEGER       NOT NULL,
    COD_FIL          INTEGER       NOT NULL,
    COD_CXA          INTEGER       NOT NULL,
    DATA             DATE          NOT NULL,
    CONT_REDUCAO     INTEGER,
    CONT_REINICIO    INTEGER,
    CONT_INI         INTEGER,
    CONT_FIM         INTEGER,
    VLR_TOTAL        NUMERIC(15,2) NOT NULL DEFAULT 0,
    VLR_VENDA_BRT    NUMERIC(15,2) NOT NULL DEFAULT 0,
    VLR_TOT_CANC     NUMERIC(15,2) NOT NULL DEFAULT 0,
    VLR_TOT_DESC     NUMERIC(15,2) NOT NULL DEFAULT 0,
    ALIQ_0_BC_ICMS   NUMERIC(15,2) NOT NULL DEFAULT 0,
    ALIQ_0_IMPOSTO   NUMERIC(15,2) NOT NULL DEFAULT 0,
    ALIQ_7_BC_ICMS   NUMERIC(15,2) NOT NULL DEFAULT 0,
    ALIQ_7_IMPOSTO   NUMERIC(15,2) NOT NULL DEFAULT 0,
    ALIQ_12_BC_ICMS  NUMERIC(15,2) NOT NULL DEFAULT 0,
    ALIQ_12_IMPOSTO  NUMERIC(15,2) NOT NULL DEFAULT 0,
    ALIQ_18_BC_ICMS  NUMERIC(15,2) NOT NULL DEFAULT 0,
    ALIQ_18_IMPOSTO  NUMERIC(15,2) NOT NULL DEFAULT 0,
    ALIQ_25_BC_ICMS  NUMERIC(15,2) NOT NULL DEFAULT 0,
    ALIQ_25_IMPOSTO  NUMERIC(15,2) NOT NULL DEFAULT 0,
    VR_SUBST_TRIB_F  NUMERIC(15,2) NOT NULL DEFAULT 0,
    VR_ISENCAO_I     NUMERIC(15,2) NOT NULL DEFAULT 0,
    VR_NAOINCID_N    NUMERIC(15,2) NOT NULL DEFAULT 0,
    DT_ATUALIZACAO   TIMESTAMP     NOT NULL DEFAULT LOCALTIMESTAMP,
    PRIMARY KEY (COD_EMP, COD_FIL, COD_CXA, DATA)
);
