#include "projeto/arquivo.h"

#include "grafo/ler_json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace velmo {

// --- Base64 ------------------------------------------------------------------

static const char* ALFABETO = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const uint8_t* d, size_t n) {
  std::string s;
  s.resize((n + 2) / 3 * 4);
  char* o = s.data();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t(d[i]) << 16) | (uint32_t(d[i + 1]) << 8) | d[i + 2];
    *o++ = ALFABETO[v >> 18];
    *o++ = ALFABETO[(v >> 12) & 63];
    *o++ = ALFABETO[(v >> 6) & 63];
    *o++ = ALFABETO[v & 63];
  }
  if (i < n) {
    uint32_t v = uint32_t(d[i]) << 16;
    if (i + 1 < n) v |= uint32_t(d[i + 1]) << 8;
    *o++ = ALFABETO[v >> 18];
    *o++ = ALFABETO[(v >> 12) & 63];
    *o++ = i + 1 < n ? ALFABETO[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return s;
}

Bytes deBase64(std::string_view t) {
  static const auto tabela = [] {
    std::array<int8_t, 256> v{};
    v.fill(-1);
    for (int i = 0; i < 64; ++i) v[uint8_t(ALFABETO[i])] = int8_t(i);
    return v;
  }();
  Bytes r;
  r.reserve(t.size() / 4 * 3);
  uint32_t acc = 0;
  int nbits = 0;
  size_t pad = 0, i = 0;
  for (; i < t.size(); ++i) {
    uint8_t c = uint8_t(t[i]);
    if (c == '=') break;
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    int v = tabela[c];
    if (v < 0) throw ErroProjeto("Áudio embutido inválido: o Base64 tem um caractere proibido.");
    acc = (acc << 6) | uint32_t(v);
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      r.push_back(uint8_t(acc >> nbits));
      acc &= (1u << nbits) - 1;
    }
  }
  for (; i < t.size(); ++i) {
    if (t[i] == '=')
      ++pad;
    else if (!std::isspace(uint8_t(t[i])))
      throw ErroProjeto("Áudio embutido inválido: o Base64 continua depois do '='.");
  }
  // Sobras de 6 bits (um caractere solto) não formam um byte: texto truncado.
  if (nbits >= 6 || pad > 2) throw ErroProjeto("Áudio embutido inválido: o Base64 está truncado.");
  return r;
}

// --- escrita ------------------------------------------------------------------

std::vector<std::string> amostrasUsadas(const Projeto& p) {
  std::vector<std::string> ids;
  std::set<std::string> vistos;
  auto pôr = [&](const std::string& id) {
    if (!id.empty() && vistos.insert(id).second) ids.push_back(id);
  };
  for (auto& f : p.faixas) {
    for (auto& c : f.clipes)
      if (c.amostra) pôr(*c.amostra);
    if (f.vivo)
      for (auto& s : *f.vivo)
        if (s && s->amostra) pôr(*s->amostra);
    if (f.som) {
      if (f.som->amostra && *f.som->amostra) pôr(**f.som->amostra);
      if (f.som->amostras)
        for (auto& [voz, id] : *f.som->amostras) pôr(id);
    }
  }
  return ids;
}

std::string arquivoProjeto(const Projeto& p, const Amostras& amostras) {
  auto usadas = amostrasUsadas(p);
  std::set<std::string> conjunto(usadas.begin(), usadas.end());
  std::string projeto = textoProjeto(p);
  size_t total = projeto.size() + 64;
  for (auto& a : amostras)
    if (conjunto.count(a->id) && a->bytes) total += a->bytes->size() / 3 * 4 + 8 + a->id.size() + a->nome.size() + 40;
  std::string s;
  s.reserve(total);
  s += R"({"formato":"velmodaw","projeto":)";
  s += projeto;
  s += R"(,"amostras":[)";
  bool primeira = true;
  for (auto& a : amostras) {
    if (!conjunto.count(a->id) || !a->bytes) continue;
    if (!primeira) s += ',';
    primeira = false;
    s += R"({"id":)";
    s += Json(a->id).dump();
    s += R"(,"nome":)";
    s += Json(a->nome).dump(-1, ' ', false, Json::error_handler_t::replace);
    s += R"(,"dados":")";
    s += base64(a->bytes->data(), a->bytes->size());
    s += "\"}";
  }
  s += "]}";
  return s;
}

// --- leitura -----------------------------------------------------------------

namespace {

// Os dados em Base64 são quase todo o arquivo: em vez de passá-los pelo
// analisador JSON (lento e com cópias), recortamos cada valor de "dados" e
// deixamos no lugar um marcador com o índice do trecho.
const std::string MARCADOR = std::string("\0velmo:", 7);

struct Recorte {
  std::string resto;
  std::vector<std::string_view> trechos;
};

Recorte recortarDados(std::string_view t) {
  Recorte r;
  size_t n = t.size(), i = 0, copiado = 0;
  auto pularEspaco = [&](size_t k) {
    while (k < n && (t[k] == ' ' || t[k] == '\n' || t[k] == '\r' || t[k] == '\t')) ++k;
    return k;
  };
  // Fim de uma string que começa em `ini` (depois da aspa); n quando não fecha.
  auto fimString = [&](size_t ini, bool& escape) {
    escape = false;
    size_t j = ini;
    while (j < n) {
      const char* q = static_cast<const char*>(std::memchr(t.data() + j, '"', n - j));
      if (!q) return n;
      size_t pos = size_t(q - t.data());
      const char* b = static_cast<const char*>(std::memchr(t.data() + j, '\\', pos - j));
      if (!b) return pos;
      escape = true;
      j = size_t(b - t.data()) + 2;
    }
    return n;
  };
  // Só os "dados" de amostras[i] no topo do documento: um campo com o mesmo
  // nome dentro do projeto fica como está.
  int profundidade = 0;
  std::string_view chaveTopo;
  while (i < n) {
    char c = t[i];
    if (c == '{' || c == '[') ++profundidade;
    if (c == '}' || c == ']') --profundidade;
    if (c != '"') {
      ++i;
      continue;
    }
    bool esc;
    size_t fim = fimString(i + 1, esc);
    if (fim >= n) break;
    std::string_view conteudo = t.substr(i + 1, fim - i - 1);
    i = fim + 1;
    size_t k = pularEspaco(i);
    if (k >= n || t[k] != ':') continue;
    if (profundidade == 1) chaveTopo = conteudo;
    if (esc || profundidade != 3 || chaveTopo != "amostras" || conteudo != "dados") continue;
    k = pularEspaco(k + 1);
    if (k >= n || t[k] != '"') continue;
    size_t fimValor = fimString(k + 1, esc);
    if (fimValor >= n || esc) continue;
    r.resto.append(t.substr(copiado, k + 1 - copiado));
    r.resto += "\\u0000velmo:" + std::to_string(r.trechos.size());
    r.trechos.push_back(t.substr(k + 1, fimValor - k - 1));
    copiado = fimValor;
    i = fimValor + 1;
  }
  r.resto.append(t.substr(copiado));
  return r;
}

}  // namespace

std::string mensagemProjetoInvalido(int linha) {
  if (linha <= 0) return "O arquivo não é um projeto válido.";
  return "O arquivo não é um projeto válido (linha " + std::to_string(linha) + ").";
}

ArquivoLido lerArquivoProjeto(std::string_view texto) {
  Recorte rc;
  Json j;
  try {
    // O aninhamento é medido no texto inteiro; o analisador só vê o que sobra sem o áudio.
    detalhe_json::verificar(texto);
    rc = recortarDados(texto);
    j = lerJson<Json>(rc.resto);
  } catch (const ErroJson& e) {
    throw ErroProjetoJson(e.what(), e.linha);
  }
  if (!j.is_object() || !j.contains("formato") || j["formato"] != "velmodaw" || !j.contains("projeto") ||
      !j["projeto"].is_object() || !j["projeto"].contains("faixas"))
    throw ErroProjeto(MSG_NAO_E_PROJETO);
  ArquivoLido r;
  r.projeto = projetoDeJson(j["projeto"]);
  auto it = j.find("amostras");
  if (it == j.end() || it->is_null()) return r;
  if (!it->is_array()) throw ErroProjeto("Projeto inválido: amostras deveria ser uma lista.");
  for (size_t i = 0; i < it->size(); ++i) {
    const Json& a = (*it)[i];
    std::string onde = "amostras[" + std::to_string(i) + "]";
    if (!a.is_object() || !a.contains("id") || !a["id"].is_string() || !a.contains("dados") || !a["dados"].is_string())
      throw ErroProjeto("Projeto inválido: " + onde + " deveria ter id e dados.");
    AmostraLida al;
    al.id = a["id"].get<std::string>();
    if (a.contains("nome") && a["nome"].is_string()) al.nome = a["nome"].get<std::string>();
    const std::string& dados = a["dados"].get_ref<const std::string&>();
    try {
      if (dados.rfind(MARCADOR, 0) == 0) {
        size_t idx = std::stoul(dados.substr(MARCADOR.size()));
        if (idx >= rc.trechos.size()) throw ErroProjeto("Projeto inválido: " + onde + ".");
        al.bytes = std::make_shared<const Bytes>(deBase64(rc.trechos[idx]));
      } else {
        al.bytes = std::make_shared<const Bytes>(deBase64(dados));
      }
    } catch (const ErroProjeto& e) {
      throw ErroProjeto(std::string(e.what()) + " (amostra " + al.id + ")");
    } catch (const std::exception&) {
      throw ErroProjeto("Projeto inválido: " + onde + ".");
    }
    // Um id repetido vale pela última ocorrência, como no banco de amostras.
    auto rep = std::find_if(r.amostras.begin(), r.amostras.end(), [&](auto& x) { return x.id == al.id; });
    if (rep != r.amostras.end())
      *rep = std::move(al);
    else
      r.amostras.push_back(std::move(al));
  }
  return r;
}

// --- arquivos em disco ----------------------------------------------------------

// O texto do sistema vem em inglês; os casos que o usuário encontra, em português.
static std::string textoErro(int e) {
  switch (e) {
    case ENOSPC: return "disco cheio";
    case EDQUOT: return "cota de disco esgotada";
    case EFBIG: return "arquivo grande demais";
    case EACCES:
    case EPERM: return "sem permissão nessa pasta";
    case ENOENT: return "a pasta ou o arquivo não existe";
    case ENOTDIR: return "o caminho não é uma pasta";
    case EISDIR: return "o caminho é uma pasta";
    case EROFS: return "o disco é só de leitura";
    case ENAMETOOLONG: return "nome de arquivo longo demais";
    case EIO: return "erro de leitura ou escrita no disco";
    default: return std::strerror(e);
  }
}

std::string escreverArquivoAtomico(const std::string& caminho, std::string_view dados) {
  std::string pasta = ".";
  auto barra = caminho.find_last_of('/');
  if (barra != std::string::npos) pasta = barra == 0 ? "/" : caminho.substr(0, barra);
  std::string tmp = caminho + ".tmp-XXXXXX";
  std::vector<char> nomeTmp(tmp.begin(), tmp.end());
  nomeTmp.push_back('\0');
  int fd = mkstemp(nomeTmp.data());
  if (fd < 0) return textoErro(errno);
  auto falhar = [&](int e) {
    close(fd);
    unlink(nomeTmp.data());
    return textoErro(e);
  };
  const char* p = dados.data();
  size_t resta = dados.size();
  while (resta > 0) {
    ssize_t w = write(fd, p, resta);
    if (w < 0) {
      if (errno == EINTR) continue;
      return falhar(errno);
    }
    p += w;
    resta -= size_t(w);
  }
  if (fsync(fd) != 0) return falhar(errno);
  fchmod(fd, 0644);
  if (close(fd) != 0) {
    int e = errno;
    unlink(nomeTmp.data());
    return textoErro(e);
  }
  if (rename(nomeTmp.data(), caminho.c_str()) != 0) {
    int e = errno;
    unlink(nomeTmp.data());
    return textoErro(e);
  }
  int dfd = open(pasta.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return {};
}

std::optional<std::string> lerArquivo(const std::string& caminho, std::string* erro) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) {
    if (erro) *erro = textoErro(errno);
    return std::nullopt;
  }
  f.seekg(0, std::ios::end);
  auto tam = f.tellg();
  if (tam < 0) {
    if (erro) *erro = "não consegui ler o arquivo";
    return std::nullopt;
  }
  std::string s(size_t(tam), '\0');
  f.seekg(0);
  f.read(s.data(), tam);
  if (!f) {
    if (erro) *erro = "não consegui ler o arquivo";
    return std::nullopt;
  }
  return s;
}

// --- palpite de andamento ------------------------------------------------------------

PalpiteBpm adivinharBpm(const std::string& nome, double segundos, double bpmProjeto) {
  static const std::regex comBpm(R"((\d{2,3}(?:[.,]\d+)?)\s*bpm)", std::regex::ECMAScript | std::regex::icase);
  static const std::regex solto(R"((?:^|[\s_-])(\d{2,3})(?=[\s_-]|\.\w+$))", std::regex::ECMAScript);
  std::smatch m;
  std::string achado;
  if (std::regex_search(nome, m, comBpm))
    achado = m[1].str();
  else if (std::regex_search(nome, m, solto))
    achado = m[1].str();
  if (!achado.empty()) {
    std::replace(achado.begin(), achado.end(), ',', '.');
    double v = std::strtod(achado.c_str(), nullptr);
    if (v >= 60 && v <= 200) return {v, "nome"};
  }
  if (segundos > 0 && segundos < 40) {
    std::optional<double> melhor;
    for (int compassos : {1, 2, 4, 8, 16}) {
      double c = compassos * 240.0 / segundos;
      if (c < 70 || c > 180) continue;
      if (!melhor || std::fabs(c - bpmProjeto) < std::fabs(*melhor - bpmProjeto)) melhor = c;
    }
    if (melhor) return {std::round(*melhor * 100) / 100, "tamanho"};
  }
  return {bpmProjeto, "nenhuma"};
}

}  // namespace velmo
