#include <zlib.h>

#include <random>

#include "ajuda.h"
#include "compat/zip.h"

namespace velmo {
namespace {

using namespace teste;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Crc32, ValorDeReferenciaEIgualAoDoZlibEmQualquerCorte) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(""), 0u);
  std::mt19937 g(7);
  Bytes d(100003);
  for (auto& x : d) x = uint8_t(g());
  // Tamanhos que não são múltiplos de 8 e pedaços encadeados passam pelo laço
  // de 8 bytes e pela sobra byte a byte.
  for (size_t n : {size_t(1), size_t(7), size_t(8), size_t(9), size_t(4097), d.size()}) {
    EXPECT_EQ(crc32(d.data(), n), uint32_t(::crc32(0, d.data(), uInt(n)))) << n;
    const size_t meio = n / 3;
    EXPECT_EQ(crc32(d.data() + meio, n - meio, crc32(d.data(), meio)), crc32(d.data(), n)) << n;
  }
}

TEST(Zip, ArquivoVazioEhSoORegistroFinal) {
  const Bytes z = zip({});
  const Bytes esperado = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(z, esperado);
}

TEST(Zip, LayoutByteAByte) {
  const Bytes z = zip({{"a.txt", bytes("oi")}, {"Áudio/b", bytes("")}});
  // Entrada 1: cabeçalho local em 0.
  EXPECT_EQ(u32(z, 0), 0x04034B50u);
  EXPECT_EQ(u16(z, 4), 20);
  EXPECT_EQ(u16(z, 6), 0x0800);
  EXPECT_EQ(u16(z, 8), 0);
  EXPECT_EQ(u32(z, 10), 0u);  // hora e data
  EXPECT_EQ(u32(z, 14), crc32("oi"));
  EXPECT_EQ(u32(z, 18), 2u);
  EXPECT_EQ(u32(z, 22), 2u);
  EXPECT_EQ(u16(z, 26), 5);
  EXPECT_EQ(u16(z, 28), 0);
  EXPECT_EQ(std::string(z.begin() + 30, z.begin() + 35), "a.txt");
  EXPECT_EQ(std::string(z.begin() + 35, z.begin() + 37), "oi");
  // Entrada 2 em 37: nome com acento conta bytes (Á = 2 bytes).
  const size_t l2 = 37;
  EXPECT_EQ(u32(z, l2), 0x04034B50u);
  EXPECT_EQ(u16(z, l2 + 26), 8);
  EXPECT_EQ(u32(z, l2 + 14), 0u);  // CRC de nada
  const size_t central = l2 + 30 + 8;
  // Diretório central.
  EXPECT_EQ(u32(z, central), 0x02014B50u);
  EXPECT_EQ(u16(z, central + 4), 20);
  EXPECT_EQ(u16(z, central + 6), 20);
  EXPECT_EQ(u16(z, central + 8), 0x0800);
  EXPECT_EQ(u32(z, central + 16), crc32("oi"));
  EXPECT_EQ(u16(z, central + 28), 5);
  for (size_t o : {30, 32, 34, 36}) EXPECT_EQ(u16(z, central + o), 0) << o;
  EXPECT_EQ(u32(z, central + 38), 0u);
  EXPECT_EQ(u32(z, central + 42), 0u);
  const size_t c2 = central + 46 + 5;
  EXPECT_EQ(u32(z, c2 + 42), l2);
  const size_t fim = c2 + 46 + 8;
  ASSERT_EQ(z.size(), fim + 22);
  EXPECT_EQ(u32(z, fim), 0x06054B50u);
  EXPECT_EQ(u16(z, fim + 8), 2);
  EXPECT_EQ(u16(z, fim + 10), 2);
  EXPECT_EQ(u32(z, fim + 12), fim - central);
  EXPECT_EQ(u32(z, fim + 16), central);
  EXPECT_EQ(u16(z, fim + 20), 0);
}

TEST(Zip, EscritorIncrementalDaOMesmoArquivo) {
  std::vector<EntradaZip> es = {{"x/1.wav", Bytes(1000, 3)}, {"x/2.wav", Bytes(17, 9)}, {"3", {}}};
  EscritorZip z;
  for (auto& e : es) z.adicionar(e.nome, e.dados);
  EXPECT_EQ(z.terminar(), zip(es));
}

TEST(Zip, LimitesDoFormatoFalhamEmVezDeCorromper) {
  EscritorZip z;
  for (int i = 0; i < 0xFFFF; ++i) z.adicionar("x", nullptr, 0);
  EXPECT_THROW(z.adicionar("y", nullptr, 0), ErroZip);
  EscritorZip w;
  EXPECT_THROW(w.adicionar(std::string(70000, 'n'), nullptr, 0), ErroZip);
  // 4 GiB de dados não cabem num teste; o tamanho declarado basta para a conta.
  uint8_t um = 0;
  EXPECT_THROW(w.adicionar("grande", &um, size_t(0xFFFFFFFFull)), ErroZip);
  EXPECT_EQ(w.terminar().size(), 22u);
}

// Consumidores reais: unzip -t e o zipfile do Python leem nomes UTF-8 e conteúdo.
TEST(Zip, UnzipEPythonAceitam) {
  const bool unzip = temFerramenta("unzip");
  const std::string py = python("zipfile");
  if (!unzip && py.empty()) GTEST_SKIP() << "sem unzip e sem python3 para conferir o ZIP";
  std::mt19937 g(1);
  Bytes grande(300000);
  for (auto& x : grande) x = uint8_t(g());
  const Bytes z = zip({{"01 Áudio ção.wav", grande}, {"pasta/sub/b.txt", bytes("olá")}, {"vazio", {}}});
  PastaTemp t;
  const std::string arq = t.gravar("a.zip", z);
  if (unzip) {
    auto s = rodar("unzip -t " + arq);
    EXPECT_EQ(s.status, 0) << s.texto;
    EXPECT_NE(s.texto.find("No errors detected"), std::string::npos) << s.texto;
  }
  if (!py.empty()) {
    const std::string script =
        "import sys,zipfile,zlib\n"
        "z=zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "for i in z.infolist(): print(i.filename, i.flag_bits & 0x800, i.compress_type, len(z.read(i)), "
        "zlib.crc32(z.read(i)))\n";
    std::ofstream(t.p / "ler.py") << script;
    auto s = rodar(py + " " + (t.p / "ler.py").string() + " " + arq);
    ASSERT_EQ(s.status, 0) << s.texto;
    const std::string esperado = "01 Áudio ção.wav 2048 0 300000 " + std::to_string(crc32(grande.data(), grande.size())) +
                                 "\npasta/sub/b.txt 2048 0 4 " + std::to_string(crc32("olá")) + "\nvazio 2048 0 0 0\n";
    EXPECT_EQ(s.texto, esperado);
  }
}

}  // namespace
}  // namespace velmo
