#pragma once

// Documents of the layout written by hand for the tests.

#include <QString>

namespace kpdv::sat::test {

// A sale as the device returns it: two items (ICMS00 with PISAliq, ICMS40
// with PISNT), a card payment with change, an observation of the fiscal
// authority and the signature.
inline const QString kCFeAutorizado = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<CFe>
  <infCFe Id="CFe35240711111111111111599000040190001236543216" versao="0.07" versaoDadosEnt="0.07" versaoSB="010100">
    <ide>
      <cUF>35</cUF>
      <cNF>654321</cNF>
      <mod>59</mod>
      <nserieSAT>900004019</nserieSAT>
      <nCFe>000123</nCFe>
      <dEmi>20240715</dEmi>
      <hEmi>143205</hEmi>
      <cDV>6</cDV>
      <tpAmb>2</tpAmb>
      <CNPJ>16716114000172</CNPJ>
      <signAC>SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT</signAC>
      <assinaturaQRCODE>pU3KGCUwux1tEyze1iN7LtkeP3IfyxlxF0SU1kk8nVw0YL4xIB5p/tqg7ui5mX9cfCmZ/a/lkyU81lSvTfrXFCegrrP+6SMvivIhH57kkcWxC+y1Vjv8Hm+TQn7LyP4pVeXNjkbcjtS3wnZNKlpNdncG+F2GkAJK1r2jQBvpyMvMyTX2zR9hImrhUziuGjQATTO6DSRqwEyBsbryPjv57vX3nytJNK+H9VILablLDZguhbtVtnKocmN6zXRm/LYODo/xhGOw5LK6KXA0dPBkrGj3APWwKz3GZvRb3qosyu3NK1FXQQ5N7krys09DCgc0R95jbA6AbJV7poTWQx+16g==</assinaturaQRCODE>
      <numeroCaixa>001</numeroCaixa>
    </ide>
    <emit>
      <CNPJ>11111111111111</CNPJ>
      <xNome>MERCADO EXEMPLO LTDA</xNome>
      <xFant>MERCADO EXEMPLO</xFant>
      <enderEmit>
        <xLgr>RUA DAS FLORES</xLgr>
        <nro>100</nro>
        <xCpl>LOJA 2</xCpl>
        <xBairro>CENTRO</xBairro>
        <xMun>SAO PAULO</xMun>
        <CEP>01001000</CEP>
      </enderEmit>
      <IE>111111111111</IE>
      <cRegTrib>3</cRegTrib>
      <indRatISSQN>N</indRatISSQN>
    </emit>
    <dest>
      <CPF>12345678909</CPF>
    </dest>
    <det nItem="1">
      <prod>
        <cProd>123</cProd>
        <cEAN>7891234567895</cEAN>
        <xProd>ARROZ TIPO 1 5KG</xProd>
        <NCM>10063021</NCM>
        <CFOP>5102</CFOP>
        <uCom>UN</uCom>
        <qCom>2.0000</qCom>
        <vUnCom>21.90</vUnCom>
        <vProd>43.80</vProd>
        <indRegra>A</indRegra>
        <vItem>43.80</vItem>
      </prod>
      <imposto>
        <vItem12741>6.57</vItem12741>
        <ICMS>
          <ICMS00>
            <Orig>0</Orig>
            <CST>00</CST>
            <pICMS>18.00</pICMS>
            <vICMS>7.88</vICMS>
          </ICMS00>
        </ICMS>
        <PIS>
          <PISAliq>
            <CST>01</CST>
            <vBC>43.80</vBC>
            <pPIS>0.0165</pPIS>
            <vPIS>0.72</vPIS>
          </PISAliq>
        </PIS>
        <COFINS>
          <COFINSAliq>
            <CST>01</CST>
            <vBC>43.80</vBC>
            <pCOFINS>0.0760</pCOFINS>
            <vCOFINS>3.33</vCOFINS>
          </COFINSAliq>
        </COFINS>
      </imposto>
    </det>
    <det nItem="2">
      <prod>
        <cProd>77</cProd>
        <xProd>BANANA NANICA KG</xProd>
        <NCM>08039000</NCM>
        <CFOP>5102</CFOP>
        <uCom>KG</uCom>
        <qCom>1.2350</qCom>
        <vUnCom>4.99</vUnCom>
        <vProd>6.16</vProd>
        <indRegra>A</indRegra>
        <vDesc>0.16</vDesc>
        <vItem>6.00</vItem>
      </prod>
      <imposto>
        <ICMS>
          <ICMS40>
            <Orig>0</Orig>
            <CST>40</CST>
          </ICMS40>
        </ICMS>
        <PIS>
          <PISNT>
            <CST>04</CST>
          </PISNT>
        </PIS>
        <COFINS>
          <COFINSNT>
            <CST>04</CST>
          </COFINSNT>
        </COFINS>
      </imposto>
    </det>
    <total>
      <ICMSTot>
        <vICMS>7.88</vICMS>
        <vProd>49.96</vProd>
        <vDesc>0.16</vDesc>
        <vPIS>0.72</vPIS>
        <vCOFINS>3.33</vCOFINS>
        <vPISST>0.00</vPISST>
        <vCOFINSST>0.00</vCOFINSST>
        <vOutro>0.00</vOutro>
      </ICMSTot>
      <vCFe>49.80</vCFe>
      <vCFeLei12741>6.57</vCFeLei12741>
    </total>
    <pgto>
      <MP>
        <cMP>03</cMP>
        <vMP>50.00</vMP>
        <cAdmC>999</cAdmC>
      </MP>
      <vTroco>0.20</vTroco>
    </pgto>
    <infAdic>
      <obsFisco xCampo="xCampo1">
        <xTexto>xTexto1</xTexto>
      </obsFisco>
    </infAdic>
  </infCFe>
  <Signature xmlns="http://www.w3.org/2000/09/xmldsig#">
    <SignedInfo>
      <CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>
      <SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>
      <Reference URI="#CFe35240711111111111111599000040190001236543216">
        <DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/>
        <DigestValue>q0Ew2yTYtHqUSLVmRfKOOBYuzwJrXMfo7Ju0dTsYqkc=</DigestValue>
      </Reference>
    </SignedInfo>
    <SignatureValue>bm90IGEgcmVhbCBzaWduYXR1cmU=</SignatureValue>
    <KeyInfo>
      <X509Data>
        <X509Certificate>MIIBszCCAVmgAwIBAgIUZXhlbXBsbw==</X509Certificate>
      </X509Data>
    </KeyInfo>
  </Signature>
</CFe>
)");

// The cancellation of that sale as the device returns it.
inline const QString kCFeCancAutorizado = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<CFeCanc><infCFe Id="CFe35240711111111111111599000040190001241112228" chCanc="CFe35240711111111111111599000040190001236543216" versao="0.07"><dEmi>20240715</dEmi><hEmi>143205</hEmi><ide><cUF>35</cUF><cNF>111222</cNF><mod>59</mod><nserieSAT>900004019</nserieSAT><nCFe>000124</nCFe><dEmi>20240715</dEmi><hEmi>144010</hEmi><cDV>8</cDV><CNPJ>16716114000172</CNPJ><signAC>SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT</signAC><assinaturaQRCODE>QUJD</assinaturaQRCODE><numeroCaixa>001</numeroCaixa></ide><emit><CNPJ>11111111111111</CNPJ><xNome>MERCADO EXEMPLO LTDA</xNome><xFant>MERCADO EXEMPLO</xFant><enderEmit><xLgr>RUA DAS FLORES</xLgr><nro>100</nro><xBairro>CENTRO</xBairro><xMun>SAO PAULO</xMun><CEP>01001000</CEP></enderEmit><IE>111111111111</IE></emit><dest><CPF>12345678909</CPF></dest><total><vCFe>49.80</vCFe></total><infAdic><obsFisco xCampo="xCampo1"><xTexto>xTexto1</xTexto></obsFisco></infAdic></infCFe><Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignatureValue>c2ln</SignatureValue></Signature></CFeCanc>)");

} // namespace kpdv::sat::test
