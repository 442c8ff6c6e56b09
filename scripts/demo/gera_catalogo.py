#!/usr/bin/env python3
"""Writes a small demo product file in the back office's fixed layout
(Windows-1252, CR LF, 425-character "PRO" records).

Usage: gera_catalogo.py PASTA [NOME_BASE]   (default base name: PRODUTOS)
"""
import os
import sys

# (column start 1-based, length) of each field of a product record.
LAYOUT = {
    "PROCOD": (5, 25), "PRODES": (31, 60), "PROALI": (92, 13), "PROVEN": (106, 13),
    "PROUND": (120, 5), "PROREDICM": (126, 13), "PROVRCUSTO": (140, 13), "PRODESC": (154, 13),
    "PROVRCMS": (168, 7), "PROCODINT": (176, 11), "PROTXTFISAPLTOD": (187, 1), "PROFATOR": (189, 10),
    "PROPE": (203, 10), "PROOBRFATUNDAUX": (214, 1), "DESCR_IMP": (216, 60), "TRIB_LEI_TRANSP": (277, 13),
    "PRONCM": (294, 8), "PROCST_ICMS": (303, 3), "PROCST_PIS": (307, 2), "PROALIQ_PIS": (310, 16),
    "PROCST_COFINS": (327, 2), "PROALIQ_COFINS": (330, 16), "PROCST_IPI": (347, 2), "PROALIQ_IPI": (350, 9),
    "PROFATOR_QTD_TRIB": (360, 16), "PROVLR_IPI_PAUTA": (377, 16), "PROORIGEM_MERC": (394, 1),
    "PROCFOP": (396, 4), "PROCODBARPE": (401, 14), "PROCST_IBSCBS": (416, 3), "PROCCLASSTRIB": (420, 6),
}
NUMBERS = {"PROALI", "PROVEN", "PROREDICM", "PROVRCUSTO", "PRODESC", "PROVRCMS", "PROCODINT", "PROFATOR",
           "PROPE", "TRIB_LEI_TRANSP", "PROALIQ_PIS", "PROALIQ_COFINS", "PROALIQ_IPI", "PROFATOR_QTD_TRIB",
           "PROVLR_IPI_PAUTA"}

# code, description, unit, price, ICMS rate, NCM, cost, multiple
PRODUCTS = [
    ("7896006716112", "ARROZ AGULHINHA TIPO 1 5KG", "UN", "24,90", 7, "10063021", "18,20", "1,000"),
    ("7896102500011", "FEIJÃO CARIOCA TIPO 1 1KG", "UN", "8,49", 7, "07133319", "6,10", "1,000"),
    ("7896215300012", "AÇÚCAR REFINADO 1KG", "UN", "4,99", 7, "17019900", "3,55", "1,000"),
    ("7891910000197", "AÇÚCAR CRISTAL 5KG", "UN", "21,90", 7, "17019900", "16,40", "1,000"),
    ("7896089011234", "CAFÉ TORRADO E MOÍDO 500G", "UN", "17,98", 18, "09012100", "12,80", "1,000"),
    ("7891107101621", "ÓLEO DE SOJA 900ML", "UN", "6,79", 12, "15079011", "5,02", "1,000"),
    ("7896036090244", "MACARRÃO ESPAGUETE 500G", "UN", "4,29", 18, "19021900", "2,90", "1,000"),
    ("7891000053508", "LEITE CONDENSADO 395G", "UN", "6,49", 18, "04029900", "4,60", "1,000"),
    ("7891025101107", "LEITE UHT INTEGRAL 1L", "UN", "5,29", 7, "04012010", "4,05", "12,000"),
    ("7896005800010", "FARINHA DE TRIGO 1KG", "UN", "5,49", 7, "11010010", "3,90", "1,000"),
    ("7896110100012", "SAL REFINADO IODADO 1KG", "UN", "2,39", 7, "25010020", "1,50", "1,000"),
    ("7891962036905", "BISCOITO CREAM CRACKER 400G", "UN", "4,99", 18, "19053100", "3,40", "1,000"),
    ("7891024134702", "CREME DENTAL 90G", "UN", "3,99", 18, "33061000", "2,60", "1,000"),
    ("7891150027404", "SABÃO EM PÓ 1KG", "UN", "12,90", 18, "34022000", "9,10", "1,000"),
    ("7891022100303", "DETERGENTE LÍQUIDO 500ML", "UN", "2,49", 18, "34022000", "1,70", "24,000"),
    ("7896098900321", "ÁGUA SANITÁRIA 2L", "UN", "5,99", 18, "28289011", "4,10", "1,000"),
    ("7891149103102", "CERVEJA PILSEN LATA 350ML", "UN", "3,79", 25, "22030000", "2,70", "12,000"),
    ("7894900011517", "REFRIGERANTE COLA 2L", "UN", "9,49", 18, "22021000", "6,90", "6,000"),
    ("7896000710014", "ÁGUA MINERAL SEM GÁS 1,5L", "UN", "2,99", 18, "22011000", "1,80", "6,000"),
    ("7891000100103", "ACHOCOLATADO EM PÓ 400G", "UN", "8,99", 18, "18069000", "6,30", "1,000"),
    ("7896051111017", "MARGARINA COM SAL 500G", "UN", "7,49", 18, "15171000", "5,20", "1,000"),
    ("7891097000214", "PAPEL HIGIÊNICO FOLHA DUPLA 12UN", "UN", "19,90", 18, "48181000", "14,10", "1,000"),
    ("7896004000411", "MOLHO DE TOMATE 340G", "UN", "2,79", 18, "21032010", "1,90", "1,000"),
    ("7898080640017", "OVOS BRANCOS GRANDES DZ", "DZ", "11,90", 0, "04072100", "8,50", "1,000"),
    ("2000001", "BANANA PRATA", "KG", "6,98", 0, "08039000", "4,20", "1,000"),
    ("2000002", "TOMATE ITALIANO", "KG", "8,49", 0, "07020000", "5,60", "1,000"),
    ("2000003", "BATATA INGLESA", "KG", "5,99", 0, "07019000", "3,80", "1,000"),
    ("2000004", "CEBOLA", "KG", "4,99", 0, "07031019", "3,10", "1,000"),
    ("2000005", "QUEIJO MUÇARELA FATIADO", "KG", "49,90", 18, "04061010", "36,00", "1,000"),
    ("2000006", "PRESUNTO COZIDO FATIADO", "KG", "39,90", 18, "16024900", "28,00", "1,000"),
    ("2000007", "PÃO FRANCÊS", "KG", "16,90", 7, "19059090", "9,80", "1,000"),
    ("2000008", "CARNE MOÍDA PATINHO", "KG", "44,90", 7, "02013000", "33,00", "1,000"),
]


def record(fields):
    line = [" "] * 425
    line[0:3] = "PRO"
    for name, value in fields.items():
        start, size = LAYOUT[name]
        value = value[:size]
        value = value.rjust(size) if name in NUMBERS else value.ljust(size)
        line[start - 1:start - 1 + size] = value
    return "".join(line)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    base = sys.argv[2] if len(sys.argv) > 2 else "PRODUTOS"
    os.makedirs(folder, exist_ok=True)
    lines = ["HDR CATALOGO DEMONSTRACAO"]
    for n, (code, desc, unit, price, rate, ncm, cost, multiple) in enumerate(PRODUCTS, start=1):
        lines.append(record({
            "PROCOD": code, "PRODES": desc, "PROALI": str(rate), "PROVEN": price, "PROUND": unit,
            "PROREDICM": "0,00", "PROVRCUSTO": cost, "PRODESC": "5,00", "PROVRCMS": "0,00",
            "PROCODINT": str(n), "PROTXTFISAPLTOD": "N", "PROFATOR": multiple, "PROPE": "1,000",
            "PROOBRFATUNDAUX": "N", "DESCR_IMP": desc, "TRIB_LEI_TRANSP": "31,45", "PRONCM": ncm,
            "PROCST_ICMS": "000" if rate else "040", "PROCST_PIS": "01", "PROALIQ_PIS": "1,6500",
            "PROCST_COFINS": "01", "PROALIQ_COFINS": "7,6000", "PROCST_IPI": "99", "PROALIQ_IPI": "0,0000",
            "PROFATOR_QTD_TRIB": "1,000", "PROVLR_IPI_PAUTA": "0,0000", "PROORIGEM_MERC": "0",
            "PROCFOP": "5102", "PROCODBARPE": code if len(code) > 7 else "",
            "PROCST_IBSCBS": "000", "PROCCLASSTRIB": "000001",
        }))
    path = os.path.join(folder, base + ".txt")
    with open(path, "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("cp1252"))
    print(path)


if __name__ == "__main__":
    main()
