// Leitura e montagem de um caso JSON. Ordem de construção: buffers; nós na ordem
// listada (cada um iniciado/parado logo depois de criado), depois as cópias das
// repetições; então desligamentos, ligações, atribuições e automação.
#include "grafo/caso.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <nlohmann/json.hpp>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "grafo/interno.h"
#include "grafo/ler_json.h"

namespace velmo::grafo {

using json = nlohmann::json;

struct Caso::Dados {
  json raiz;
  double taxa = 44100;
  int canais = 1;
  size_t frames = 0;
  Contexto* ctx = nullptr;
  std::map<std::string, BufferPtr> buffers;
  std::unordered_map<std::string, std::shared_ptr<No>> nos;
  std::vector<json> suspensoes;
  // Amostras já geradas (buffers, curvas, linhas de atraso): um caso de poucos bytes
  // não pode pedir gigabytes.
  double gasto = 0;
};

Caso::Caso() : d_(std::make_unique<Dados>()) {}
Caso::~Caso() = default;
Caso::Caso(Caso&&) noexcept = default;
Caso& Caso::operator=(Caso&&) noexcept = default;
double Caso::taxa() const { return d_->taxa; }
int Caso::canais() const { return d_->canais; }
size_t Caso::frames() const { return d_->frames; }
size_t Caso::numSuspensoes() const { return d_->suspensoes.size(); }
double Caso::tempoSuspensao(size_t i) const { return d_->suspensoes.at(i).value("at", 0.0); }
uint64_t Caso::frameSuspensao(size_t i) const { return frameDaSuspensao(tempoSuspensao(i), taxa()); }

namespace {

[[noreturn]] void erro(const std::string& m) { throw ErroCaso(m); }

// A cópia de uma repetição que está sendo montada: índice, tempo e variáveis. Os valores
// do modelo são substituídos na leitura (sem montar um JSON por cópia, o que custava
// mais que criar os nós).
struct Copia {
  int i = 0;
  double t = 0;
  const json* vars = nullptr;
};
thread_local const Copia* copiaAtual = nullptr;

bool avaliar(const std::string& s, const Copia& c, double& v);

double numero(const json& j, const std::string& onde) {
  if (copiaAtual && j.is_string()) {
    double v;
    if (avaliar(j.get_ref<const std::string&>(), *copiaAtual, v)) return v;
  }
  if (!j.is_number()) erro(onde + ": número esperado");
  const double v = j.get<double>();
  if (!std::isfinite(v)) erro(onde + ": número não finito");
  return v;
}

double campo(const json& o, const char* nome, double padrao, const std::string& onde) {
  if (!o.contains(nome)) return padrao;
  return numero(o[nome], onde + "." + nome);
}

// Um número do caso como int: fora do alcance do int vira o extremo, e quem recebe recusa
// (converter 1e300 direto é comportamento indefinido).
int inteiro(double v) {
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return int(v);
}

void gastar(Caso::Dados& d, double amostras, const std::string& onde) {
  d.gasto += amostras;
  if (d.gasto > MAX_AMOSTRAS_CASO)
    erro(onde + ": o caso pede áudio demais (mais de " + std::to_string(long(MAX_AMOSTRAS_CASO / 1e6)) +
         " milhões de amostras em buffers, curvas e atrasos)");
}

// xorshift32: o estado depois dos três passos.
struct Xorshift {
  uint32_t x;
  uint32_t proximo() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
};

BufferPtr gerarBuffer(Caso::Dados& dd, const std::string& nome, const json& g, double taxaCaso) {
  const std::string onde = "buffer '" + nome + "'";
  if (!g.is_object()) erro(onde + ": objeto esperado");
  if (g.contains("generator") && !g["generator"].is_string()) erro(onde + ": 'generator' deve ser texto");
  const std::string ger = g.value("generator", "");
  const int canais = inteiro(campo(g, "channels", 1, onde));
  const double taxa = campo(g, "sampleRate", taxaCaso, onde);
  const double amp = campo(g, "amplitude", 1, onde);
  if (canais < 1 || canais > 32) erro(onde + ": número de canais inválido");
  if (ger == "data") {
    if (!g.contains("data") || !g["data"].is_array()) erro(onde + ": 'data' deve ser uma lista");
    const json& d = g["data"];
    std::vector<std::vector<float>> cs;
    if (!d.empty() && d[0].is_array()) {
      for (auto& c : d) {
        std::vector<float> v;
        for (auto& x : c) v.push_back(float(numero(x, onde + ".data")));
        cs.push_back(std::move(v));
      }
    } else {
      std::vector<float> v;
      for (auto& x : d) v.push_back(float(numero(x, onde + ".data")));
      cs.push_back(std::move(v));
    }
    if (cs.empty() || cs[0].empty()) erro(onde + ": 'data' vazio");
    for (auto& c : cs)
      if (c.size() != cs[0].size()) erro(onde + ": canais de tamanhos diferentes em 'data'");
    auto b = std::make_shared<BufferAudio>();
    b->taxa = taxa;
    b->canais = std::move(cs);
    return b;
  }
  if (!g.contains("length")) erro(onde + ": falta 'length'");
  const double lenD = numero(g["length"], onde + ".length");
  if (lenD < 1 || lenD > 1e9) erro(onde + ": 'length' inválido");
  gastar(dd, std::floor(lenD) * canais, onde);
  const size_t n = size_t(lenD);
  auto b = std::make_shared<BufferAudio>(size_t(canais), n, taxa);
  if (ger == "noise" || ger == "decay-noise") {
    const double semente = campo(g, "seed", 2463534242.0, onde);
    if (semente < 1 || semente > 4294967295.0) erro(onde + ": 'seed' deve ser um uint32 não nulo");
    Xorshift x{uint32_t(semente)};
    const double potencia = campo(g, "power", 2, onde);
    for (int c = 0; c < canais; ++c)
      for (size_t i = 0; i < n; ++i) {
        const double u = double(x.proximo()) / 4294967296.0;
        double v = (u * 2 - 1) * amp;
        if (ger == "decay-noise") v = v * std::pow(1 - double(i) / double(n), potencia);
        b->canais[size_t(c)][i] = float(v);
      }
  } else if (ger == "sine") {
    const double f = campo(g, "frequency", 440, onde), fase = campo(g, "phase", 0, onde);
    for (size_t i = 0; i < n; ++i) {
      const float v = float(amp * std::sin(2 * M_PI * f * double(i) / taxa + fase));
      for (int c = 0; c < canais; ++c) b->canais[size_t(c)][i] = v;
    }
  } else if (ger == "impulse") {
    const double fr = campo(g, "frame", 0, onde), cada = campo(g, "every", 0, onde), val = campo(g, "value", 1, onde);
    if (fr < 0 || cada < 0) erro(onde + ": 'frame' e 'every' não podem ser negativos");
    // Passos menores que um frame não avançam (1e-300 somado a 1000 dá 1000): o laço
    // não acabaria.
    if (cada > 0 && cada < 1) erro(onde + ": 'every' deve ser 0 ou pelo menos 1");
    for (double k = fr; k < double(n); k += cada) {
      for (int c = 0; c < canais; ++c) b->canais[size_t(c)][size_t(k)] = float(val);
      if (cada == 0) break;
    }
  } else {
    erro(onde + ": gerador desconhecido '" + ger + "'");
  }
  return b;
}

std::vector<float> gerarCurva(const json& c, const std::string& onde) {
  std::vector<float> v;
  if (c.is_array()) {
    for (auto& x : c) v.push_back(float(numero(x, onde)));
    return v;
  }
  if (!c.is_object()) erro(onde + ": curva deve ser lista ou gerador");
  if (c.contains("generator") && !c["generator"].is_string()) erro(onde + ": 'generator' deve ser texto");
  const std::string ger = c.value("generator", "");
  const double len = campo(c, "length", 0, onde);
  if (len < 2 || len > 1e7) erro(onde + ": a curva precisa de 'length' ≥ 2");
  const size_t n = size_t(len);
  const double d = campo(c, "drive", 1, onde);
  for (size_t k = 0; k < n; ++k) {
    const double x = 2.0 * double(k) / double(n - 1) - 1;
    if (ger == "tanh") {
      double y = std::tanh(d * x);
      if (c.value("normalize", false)) y /= std::tanh(d);
      v.push_back(float(y));
    } else if (ger == "softclip") {
      const double z = std::clamp(d * x, -1.0, 1.0);
      v.push_back(float(1.5 * z - 0.5 * z * z * z));
    } else {
      erro(onde + ": gerador de curva desconhecido '" + ger + "'");
    }
  }
  return v;
}

// Substituição de modelos de repetição.
// `$nome`, `$nome+c`, `$nome-c` ou `$nome*c` (c decimal): nome e operação; falso se não casa.
bool expressao(std::string_view s, std::string_view& nome, char& op, double& c) {
  if (s.size() < 2 || s[0] != '$') return false;
  size_t k = 1;
  if (!(std::isalpha(static_cast<unsigned char>(s[k])) || s[k] == '_')) return false;
  while (k < s.size() && (std::isalnum(static_cast<unsigned char>(s[k])) || s[k] == '_')) ++k;
  nome = s.substr(1, k - 1);
  op = 0;
  if (k == s.size()) return true;
  if (s[k] != '+' && s[k] != '-' && s[k] != '*') return false;
  op = s[k++];
  const std::string resto(s.substr(k));
  if (resto.empty() || !(std::isdigit(static_cast<unsigned char>(resto[0])) || resto[0] == '.')) return false;
  char* fim = nullptr;
  c = std::strtod(resto.c_str(), &fim);
  return fim && *fim == '\0';
}

// Um texto que é exatamente uma expressão vira número.
bool avaliar(const std::string& s, const Copia& cp, double& v) {
  std::string_view nome;
  char op;
  double c = 0;
  if (!expressao(s, nome, op, c)) return false;
  if (nome == "i") {
    v = cp.i;
  } else if (nome == "t") {
    v = cp.t;
  } else {
    const json* a = nullptr;
    if (cp.vars && cp.vars->is_object())
      if (auto it = cp.vars->find(std::string(nome)); it != cp.vars->end() && it->is_array() && !it->empty()) a = &*it;
    if (!a) erro("repeat: variável desconhecida '" + std::string(nome) + "'");
    const Copia* guardada = copiaAtual;
    copiaAtual = nullptr;
    v = numero((*a)[size_t(cp.i) % a->size()], "repeat.vars." + std::string(nome));
    copiaAtual = guardada;
  }
  if (op) v = op == '+' ? v + c : op == '-' ? v - c : v * c;
  return true;
}

// Nos outros textos (ids, pontas), `$i` vira o índice.
std::string trocarIndice(const std::string& s, int i) {
  if (s.find('$') == std::string::npos) return s;
  std::string r;
  for (size_t k = 0; k < s.size(); ++k) {
    if (s[k] == '$' && k + 1 < s.size() && s[k + 1] == 'i' &&
        (k + 2 >= s.size() || !(std::isalnum(static_cast<unsigned char>(s[k + 2])) || s[k + 2] == '_'))) {
      r += std::to_string(i);
      ++k;
    } else {
      r += s[k];
    }
  }
  return r;
}

// Texto de um id ou ponta, com `$i` trocado dentro de uma cópia.
std::string texto(const json& j) {
  const std::string& s = j.get_ref<const std::string&>();
  return copiaAtual ? trocarIndice(s, copiaAtual->i) : s;
}

// Expande as repetições de um bloco em listas: nós (pares id/definição), ligações,
// automação, desligamentos. Cada item aponta para o JSON original e para a sua cópia
// (-1: fora de repetição).
struct Item {
  const json* j;
  int copia;
};
struct Bloco {
  std::vector<std::pair<std::string, Item>> nos;
  std::vector<Item> desligar, ligar, definir, automacao;
  std::vector<Copia> copias;
};

void juntar(Bloco& b, const json& o, const char* onde, int copia) {
  // As repetições multiplicam o modelo: o total é medido antes de crescer mais.
  if (b.nos.size() + b.desligar.size() + b.ligar.size() + b.definir.size() + b.automacao.size() > 20 * MAX_NOS_CASO)
    erro(std::string(onde) + ": o caso tem itens demais (nós, ligações e eventos)");
  if (o.contains("nodes")) {
    if (!o["nodes"].is_object()) erro(std::string(onde) + ": 'nodes' deve ser um objeto");
    for (auto it = o["nodes"].begin(); it != o["nodes"].end(); ++it)
      b.nos.emplace_back(copia < 0 ? it.key() : trocarIndice(it.key(), b.copias[size_t(copia)].i), Item{&it.value(), copia});
  }
  auto lista = [&](const char* k, std::vector<Item>& v) {
    if (!o.contains(k)) return;
    if (!o[k].is_array()) erro(std::string(onde) + ": '" + k + "' deve ser uma lista");
    for (auto& x : o[k]) v.push_back({&x, copia});
  };
  lista("disconnect", b.desligar);
  lista("connections", b.ligar);
  lista("set", b.definir);
  lista("automation", b.automacao);
}

Bloco expandir(const json& o, const char* onde) {
  Bloco b;
  juntar(b, o, onde, -1);
  if (o.contains("repeat")) {
    if (!o["repeat"].is_array()) erro(std::string(onde) + ": 'repeat' deve ser uma lista");
    for (auto& r : o["repeat"]) {
      if (!r.is_object()) erro("repeat: cada item deve ser um objeto");
      const double nD = campo(r, "count", 0, "repeat");
      const double cada = campo(r, "every", 0, "repeat"), t0 = campo(r, "start", 0, "repeat");
      const double primeiroD = campo(r, "firstIndex", 0, "repeat");
      if (nD < 0 || nD > MAX_NOS_CASO) erro("repeat: 'count' inválido (0 a " + std::to_string(MAX_NOS_CASO) + ")");
      if (std::abs(primeiroD) > 1e9) erro("repeat: 'firstIndex' fora do intervalo");
      const int n = int(nD), primeiro = int(primeiroD);
      if (!r.contains("template") || !r["template"].is_object()) erro("repeat: falta 'template'");
      const json* vars = r.contains("vars") ? &r["vars"] : nullptr;
      b.copias.reserve(b.copias.size() + size_t(n));
      for (int k = 0; k < n; ++k) {
        b.copias.push_back({primeiro + k, t0 + k * cada, vars});
        juntar(b, r["template"], "repeat", int(b.copias.size() - 1));
      }
    }
  }
  return b;
}

ModoContagem modoDe(const std::string& s, const std::string& onde) {
  if (s == "max") return ModoContagem::Max;
  if (s == "clamped-max") return ModoContagem::MaxLimitado;
  if (s == "explicit") return ModoContagem::Explicito;
  erro(onde + ": channelCountMode desconhecido '" + s + "'");
}

Biquad::Tipo tipoBiquad(const std::string& s, const std::string& onde) {
  static const std::map<std::string, Biquad::Tipo> m{{"lowpass", Biquad::Tipo::PassaBaixa},
                                                     {"highpass", Biquad::Tipo::PassaAlta},
                                                     {"bandpass", Biquad::Tipo::PassaBanda},
                                                     {"lowshelf", Biquad::Tipo::PrateleiraBaixa},
                                                     {"highshelf", Biquad::Tipo::PrateleiraAlta},
                                                     {"peaking", Biquad::Tipo::Pico},
                                                     {"notch", Biquad::Tipo::Rejeita},
                                                     {"allpass", Biquad::Tipo::PassaTudo}};
  auto it = m.find(s);
  if (it == m.end()) erro(onde + ": tipo de filtro desconhecido '" + s + "'");
  return it->second;
}

Oscilador::Tipo tipoOsc(const std::string& s, const std::string& onde) {
  if (s == "sine") return Oscilador::Tipo::Seno;
  if (s == "square") return Oscilador::Tipo::Quadrada;
  if (s == "sawtooth") return Oscilador::Tipo::DenteDeSerra;
  if (s == "triangle") return Oscilador::Tipo::Triangulo;
  if (s == "custom") return Oscilador::Tipo::Personalizada;
  erro(onde + ": tipo de oscilador desconhecido '" + s + "'");
}

Modelador::Sobreamostragem sobreDe(const std::string& s, const std::string& onde) {
  if (s == "none") return Modelador::Sobreamostragem::Nenhuma;
  if (s == "2x") return Modelador::Sobreamostragem::X2;
  if (s == "4x") return Modelador::Sobreamostragem::X4;
  erro(onde + ": oversample desconhecido '" + s + "'");
}

}  // namespace

// Montagem ------------------------------------------------------------------------------

namespace {

struct Montador {
  Caso::Dados& d;
  Contexto& ctx;

  std::shared_ptr<No> no(const std::string& id, const std::string& onde) {
    if (id == "destination") erro(onde + ": 'destination' não pode ser usado aqui");
    auto it = d.nos.find(id);
    if (it == d.nos.end()) erro(onde + ": nó desconhecido '" + id + "'");
    return it->second;
  }
  No& alvo(const std::string& id, const std::string& onde) {
    if (id == "destination") return ctx.destino();
    return *no(id, onde);
  }
  BufferPtr buffer(const json& j, const std::string& onde) {
    if (!j.is_string()) erro(onde + ": nome de buffer esperado");
    auto it = d.buffers.find(j.get<std::string>());
    if (it == d.buffers.end()) erro(onde + ": buffer desconhecido '" + j.get<std::string>() + "'");
    return it->second;
  }

  void atributo(No& n, const std::string& nome, const json& v, const std::string& onde) {
    try {
      if (Parametro* p = n.parametro(nome)) {
        p->definirValor(float(numero(v, onde)));
        return;
      }
      if (nome == "channelCount") return n.definirCanais(inteiro(numero(v, onde)));
      if (nome == "channelCountMode") return n.definirModoContagem(modoDe(v.get<std::string>(), onde));
      if (nome == "channelInterpretation") {
        const std::string s = v.get<std::string>();
        if (s != "speakers" && s != "discrete") erro(onde + ": channelInterpretation desconhecida '" + s + "'");
        return n.definirInterpretacao(s == "speakers" ? Interpretacao::AltoFalantes : Interpretacao::Discreta);
      }
      if (auto* b = dynamic_cast<Biquad*>(&n); b && nome == "type") return b->definirTipo(tipoBiquad(v.get<std::string>(), onde));
      if (auto* o = dynamic_cast<Oscilador*>(&n); o && nome == "type") {
        auto t = tipoOsc(v.get<std::string>(), onde);
        if (t == Oscilador::Tipo::Personalizada) return;  // vem de periodicWave
        return o->definirTipo(t);
      }
      if (auto* o = dynamic_cast<Oscilador*>(&n); o && nome == "periodicWave") {
        std::vector<float> re, im;
        if (v.contains("real")) for (auto& x : v["real"]) re.push_back(float(numero(x, onde + ".real")));
        if (v.contains("imag")) for (auto& x : v["imag"]) im.push_back(float(numero(x, onde + ".imag")));
        return o->definirOnda(ctx.criarOndaPeriodica(re, im, v.value("disableNormalization", false)));
      }
      if (auto* w = dynamic_cast<Modelador*>(&n)) {
        if (nome == "curve") {
          if (v.is_object()) gastar(d, std::max(0.0, campo(v, "length", 0, onde)), onde);
          return w->definirCurva(v.is_null() ? std::vector<float>{} : gerarCurva(v, onde));
        }
        if (nome == "oversample") return w->definirSobreamostragem(sobreDe(v.get<std::string>(), onde));
      }
      if (auto* c = dynamic_cast<Convolver*>(&n)) {
        if (nome == "buffer") {
          BufferPtr b = v.is_null() ? nullptr : buffer(v, onde);
          // As partições da resposta (espectros complexos) ocupam algumas vezes o buffer.
          if (b) gastar(d, 4.0 * double(b->frames()) * double(b->numCanais()), onde);
          return c->definirBuffer(b);
        }
        if (nome == "normalize") return c->definirNormalizar(v.get<bool>());
        if (nome == "disableNormalization") return c->definirNormalizar(!v.get<bool>());
      }
      if (auto* s = dynamic_cast<FonteBuffer*>(&n)) {
        if (nome == "buffer") return s->definirBuffer(v.is_null() ? nullptr : buffer(v, onde));
        if (nome == "loop") return s->definirLoop(v.get<bool>());
        if (nome == "loopStart") return s->definirInicioLoop(numero(v, onde));
        if (nome == "loopEnd") return s->definirFimLoop(numero(v, onde));
      }
      if (auto* a = dynamic_cast<Analisador*>(&n)) {
        if (nome == "fftSize") return a->definirTamanhoFft(inteiro(numero(v, onde)));
        if (nome == "smoothingTimeConstant") { a->suavizacao = numero(v, onde); return; }
        if (nome == "minDecibels") { a->minDecibeis = numero(v, onde); return; }
        if (nome == "maxDecibels") { a->maxDecibeis = numero(v, onde); return; }
      }
    } catch (const ErroGrafo& e) {
      erro(onde + ": " + e.what());
    } catch (const json::exception& e) {
      erro(onde + ": valor de tipo errado");
    }
    erro(onde + ": atributo desconhecido '" + nome + "'");
  }

  void criar(const std::string& id, const json& def) {
    const std::string onde = "nó '" + id + "'";
    if (id == "destination") erro(onde + ": id reservado");
    if (id.find(':') != std::string::npos || id.find('.') != std::string::npos) erro(onde + ": id não pode ter ':' nem '.'");
    if (d.nos.count(id)) erro(onde + ": id repetido");
    if (d.nos.size() >= MAX_NOS_CASO) erro(onde + ": o caso passa de " + std::to_string(MAX_NOS_CASO) + " nós");
    if (!def.is_object()) erro(onde + ": objeto esperado");
    const std::string tipo = def.value("type", "");
    static const json semOpcoes = json::object();
    const auto itOp = def.find("options");
    const json& op = itOp == def.end() ? semOpcoes : *itOp;
    if (!op.is_object()) erro(onde + ": 'options' deve ser um objeto");
    std::shared_ptr<No> n;
    std::vector<std::string> jaUsadas;
    try {
      if (tipo == "Gain") n = ctx.criarGanho();
      else if (tipo == "BiquadFilter") n = ctx.criarBiquad();
      else if (tipo == "DynamicsCompressor") n = ctx.criarCompressor();
      else if (tipo == "WaveShaper") n = ctx.criarModelador();
      else if (tipo == "Convolver") {
        auto c = ctx.criarConvolver();
        if (op.contains("disableNormalization")) c->definirNormalizar(!op["disableNormalization"].get<bool>());
        jaUsadas.push_back("disableNormalization");
        n = c;
      } else if (tipo == "Delay") {
        const double maximo = campo(op, "maxDelayTime", 1, onde + ".options");
        if (maximo > 0 && maximo < 180) gastar(d, maximo * ctx.taxa() * 2, onde);  // o anel é estéreo
        n = ctx.criarAtraso(maximo);
        jaUsadas.push_back("maxDelayTime");
      } else if (tipo == "StereoPanner") n = ctx.criarPanner();
      else if (tipo == "Analyser") n = ctx.criarAnalisador();
      else if (tipo == "Oscillator") n = ctx.criarOscilador();
      else if (tipo == "AudioBufferSource") n = ctx.criarFonteBuffer();
      else if (tipo == "ConstantSource") n = ctx.criarConstante();
      else if (tipo == "ChannelSplitter") {
        n = ctx.criarDivisor(inteiro(campo(op, "numberOfOutputs", 6, onde + ".options")));
        jaUsadas.push_back("numberOfOutputs");
      } else if (tipo == "ChannelMerger") {
        n = ctx.criarJuntador(inteiro(campo(op, "numberOfInputs", 6, onde + ".options")));
        jaUsadas.push_back("numberOfInputs");
      } else if (tipo == "IIRFilter" || tipo == "Panner") {
        erro(onde + ": tipo de nó não suportado '" + tipo + "'");
      } else {
        erro(onde + ": tipo de nó desconhecido '" + tipo + "'");
      }
    } catch (const ErroGrafo& e) {
      erro(onde + ": " + e.what());
    }
    d.nos.emplace(id, n);
    // Opções: canais primeiro, depois o resto na ordem dada.
    for (const char* k : {"channelCount", "channelCountMode", "channelInterpretation"})
      if (op.contains(k)) atributo(*n, k, op[k], onde + ".options." + k);
    for (auto it = op.begin(); it != op.end(); ++it) {
      const std::string& k = it.key();
      if (k == "channelCount" || k == "channelCountMode" || k == "channelInterpretation") continue;
      if (std::find(jaUsadas.begin(), jaUsadas.end(), k) != jaUsadas.end()) continue;
      if (k == "periodicWave") erro(onde + ": use o campo 'periodicWave' do nó");
      atributo(*n, k, it.value(), onde + ".options." + k);
    }
    if (def.contains("buffer")) atributo(*n, "buffer", def["buffer"], onde + ".buffer");
    if (def.contains("curve")) atributo(*n, "curve", def["curve"], onde + ".curve");
    if (def.contains("periodicWave")) atributo(*n, "periodicWave", def["periodicWave"], onde + ".periodicWave");
    if (auto* f = dynamic_cast<NoFonte*>(n.get())) {
      try {
        if (def.contains("start")) {
          const json& s = def["start"];
          if (s.is_array()) {
            if (s.empty() || s.size() > 3) erro(onde + ".start: lista de 1 a 3 números esperada");
            const double q = numero(s[0], onde + ".start");
            const double off = s.size() > 1 ? numero(s[1], onde + ".start") : 0;
            const double dur = s.size() > 2 ? numero(s[2], onde + ".start") : -1;
            if (auto* fb = dynamic_cast<FonteBuffer*>(f)) fb->iniciar(q, off, dur);
            else if (s.size() > 1) erro(onde + ".start: offset/duração só para AudioBufferSource");
            else f->iniciar(q);
          } else {
            f->iniciar(numero(s, onde + ".start"));
          }
        } else {
          f->iniciar(0);
        }
        if (def.contains("stop")) f->parar(numero(def["stop"], onde + ".stop"));
      } catch (const ErroGrafo& e) {
        erro(onde + ": " + e.what());
      }
    } else if (def.contains("start") || def.contains("stop")) {
      erro(onde + ": 'start'/'stop' só valem para fontes");
    }
  }

  struct Ponta {
    std::string id;
    int indice = 0;
    bool temIndice = false;
    std::string param;
  };
  Ponta ponta(const json& j, const std::string& onde) {
    if (!j.is_string()) erro(onde + ": ponta deve ser texto");
    std::string s = texto(j);
    Ponta p;
    if (auto k = s.find('.'); k != std::string::npos) {
      p.param = s.substr(k + 1);
      s = s.substr(0, k);
    }
    if (auto k = s.find(':'); k != std::string::npos) {
      try {
        p.indice = std::stoi(s.substr(k + 1));
      } catch (...) {
        erro(onde + ": índice inválido em '" + j.get<std::string>() + "'");
      }
      p.temIndice = true;
      s = s.substr(0, k);
    }
    p.id = s;
    return p;
  }

  void ligar(const json& c) {
    const std::string onde = "ligação " + c.dump();
    if (!c.is_array() || c.size() != 2) erro(onde + ": par [de, para] esperado");
    Ponta de = ponta(c[0], onde), para = ponta(c[1], onde);
    if (!de.param.empty()) erro(onde + ": a origem não pode ser um parâmetro");
    auto o = no(de.id, onde);
    try {
      if (!para.param.empty()) {
        No& a = alvo(para.id, onde);
        Parametro* p = a.parametro(para.param);
        if (!p) erro(onde + ": parâmetro desconhecido '" + para.param + "'");
        o->conectar(*p, de.indice);
      } else {
        o->conectar(alvo(para.id, onde), de.indice, para.indice);
      }
    } catch (const ErroGrafo& e) {
      erro(onde + ": " + e.what());
    }
  }

  void desligar(const json& c) {
    const std::string onde = "desligamento " + c.dump();
    if (!c.is_array() || c.empty() || c.size() > 2) erro(onde + ": [de] ou [de, para] esperado");
    Ponta de = ponta(c[0], onde);
    auto o = no(de.id, onde);
    try {
      if (c.size() == 1) {
        if (de.temIndice) o->desconectarSaida(de.indice);
        else o->desconectar();
        return;
      }
      Ponta para = ponta(c[1], onde);
      if (!para.param.empty()) {
        Parametro* p = alvo(para.id, onde).parametro(para.param);
        if (!p) erro(onde + ": parâmetro desconhecido '" + para.param + "'");
        if (de.temIndice) o->desconectar(*p, de.indice);
        else o->desconectar(*p);
      } else if (para.temIndice) {
        o->desconectar(alvo(para.id, onde), de.indice, para.indice);
      } else if (de.temIndice) {
        o->desconectar(alvo(para.id, onde), de.indice);
      } else {
        o->desconectar(alvo(para.id, onde));
      }
    } catch (const ErroGrafo& e) {
      erro(onde + ": " + e.what());
    }
  }

  void automatizar(const json& a) {
    const std::string onde = "automação de '" + a.value("node", std::string("?")) + "." + a.value("param", std::string("?")) + "'";
    if (!a.is_object() || !a.contains("node") || !a.contains("param")) erro("automação: faltam 'node' e 'param'");
    if (!a["node"].is_string()) erro(onde + ": 'node' deve ser texto");
    No& n = alvo(texto(a["node"]), onde);
    Parametro* p = n.parametro(a["param"].get<std::string>());
    if (!p) erro(onde + ": parâmetro desconhecido");
    try {
      if (a.contains("automationRate")) {
        const std::string r = a["automationRate"].get<std::string>();
        if (r != "a-rate" && r != "k-rate") erro(onde + ": automationRate desconhecida '" + r + "'");
        p->definirTaxaK(r == "k-rate");
      }
      if (!a.contains("events") || !a["events"].is_array()) erro(onde + ": 'events' deve ser uma lista");
      for (auto& e : a["events"]) {
        if (!e.is_array() || e.empty() || !e[0].is_string()) erro(onde + ": evento malformado " + e.dump());
        const std::string m = e[0].get<std::string>();
        const std::string oe = onde + " evento " + m;
        auto arg = [&](size_t k) {
          if (e.size() <= k) erro(oe + ": faltam argumentos");
          return numero(e[k], oe);
        };
        if (m == "setValueAtTime") p->definirEm(float(arg(1)), arg(2));
        else if (m == "linearRampToValueAtTime") p->rampaLinear(float(arg(1)), arg(2));
        else if (m == "exponentialRampToValueAtTime") p->rampaExponencial(float(arg(1)), arg(2));
        else if (m == "setTargetAtTime") p->alvoEm(float(arg(1)), arg(2), arg(3));
        else if (m == "setValueCurveAtTime") {
          if (e.size() < 4 || !e[1].is_array()) erro(oe + ": [valores], t, duração esperados");
          std::vector<float> v;
          for (auto& x : e[1]) v.push_back(float(numero(x, oe)));
          p->curvaEm(v, arg(2), arg(3));
        } else if (m == "cancelScheduledValues") p->cancelarAgendados(arg(1));
        else if (m == "cancelAndHoldAtTime") p->cancelarESegurar(arg(1));
        else erro(onde + ": evento desconhecido '" + m + "'");
      }
    } catch (const ErroGrafo& e) {
      erro(onde + ": " + e.what());
    }
  }

  void bloco(const json& o, const char* onde) {
    Bloco b = expandir(o, onde);
    // Cada item é lido com a sua cópia ativa (ver `copiaAtual`).
    struct Ativa {
      explicit Ativa(const Copia* c) : antes(copiaAtual) { copiaAtual = c; }
      ~Ativa() { copiaAtual = antes; }
      const Copia* antes;
    };
    auto copia = [&](const Item& it) { return it.copia < 0 ? nullptr : &b.copias[size_t(it.copia)]; };
    // Um valor de tipo errado que escape das verificações sai com o lugar, não com o
    // texto da biblioteca de JSON.
    auto comLugar = [](const std::string& onde, auto&& fn) {
      try {
        fn();
      } catch (const json::exception&) {
        erro(onde + ": valor de tipo errado");
      }
    };
    for (auto& par : b.nos) {
      Ativa a(copia(par.second));
      comLugar("nó '" + par.first + "'", [&] { criar(par.first, *par.second.j); });
    }
    for (auto& c : b.desligar) {
      Ativa a(copia(c));
      comLugar("desligamento " + c.j->dump(), [&] { desligar(*c.j); });
    }
    for (auto& c : b.ligar) {
      Ativa a(copia(c));
      comLugar("ligação " + c.j->dump(), [&] { ligar(*c.j); });
    }
    for (auto& it : b.definir) {
      Ativa a(copia(it));
      const json& s = *it.j;
      const std::string os = "set " + s.dump();
      comLugar(os, [&] {
        if (!s.is_array() || s.size() != 3 || !s[0].is_string() || !s[1].is_string())
          erro(os + ": [id, nome, valor] esperado");
        atributo(alvo(texto(s[0]), os), s[1].get<std::string>(), s[2], os);
      });
    }
    for (auto& it : b.automacao) {
      Ativa a(copia(it));
      comLugar("automação " + it.j->dump().substr(0, 80), [&] { automatizar(*it.j); });
    }
  }
};

}  // namespace

Caso Caso::ler(const std::string& texto) {
  Caso c;
  try {
    c.d_->raiz = lerJson(texto);
  } catch (const ErroJson& e) {
    erro(e.what());
  }
  const json& r = c.d_->raiz;
  if (!r.is_object()) erro("o caso deve ser um objeto JSON");
  if (!r.contains("sampleRate")) erro("falta 'sampleRate'");
  if (!r.contains("length")) erro("falta 'length'");
  c.d_->taxa = numero(r["sampleRate"], "sampleRate");
  const double len = numero(r["length"], "length");
  c.d_->canais = inteiro(campo(r, "numberOfChannels", 1, "caso"));
  if (c.d_->taxa < 3000 || c.d_->taxa > 768000) erro("sampleRate fora do intervalo (3000 a 768000)");
  if (len < 1 || len > 768000.0 * 3600) erro("length inválido");
  if (c.d_->canais < 1 || c.d_->canais > MAX_CANAIS) erro("numberOfChannels fora do intervalo (1 a 8)");
  if (std::floor(len) * c.d_->canais > MAX_AMOSTRAS_CASO)
    erro("length longo demais: o render passaria de " + std::to_string(long(MAX_AMOSTRAS_CASO / 1e6)) +
         " milhões de amostras (somados os canais)");
  c.d_->frames = size_t(len);
  for (const char* k : {"buffers", "nodes"})
    if (r.contains(k) && !r[k].is_object()) erro(std::string("'") + k + "' deve ser um objeto");
  for (const char* k : {"connections", "automation", "suspend", "repeat"})
    if (r.contains(k) && !r[k].is_array()) erro(std::string("'") + k + "' deve ser uma lista");
  if (r.contains("suspend"))
    for (auto& s : r["suspend"]) {
      if (!s.is_object() || !s.contains("at")) erro("suspend: cada item precisa de 'at'");
      numero(s["at"], "suspend.at");
      c.d_->suspensoes.push_back(s);
    }
  return c;
}

namespace {
// Quantos nós o caso cria ao todo (topo, repetições, suspensões): a tabela de ids nasce
// desse tamanho e não se refaz no meio do render.
size_t nosPrevistos(const json& o) {
  size_t n = 0;
  if (!o.is_object()) return 0;
  if (o.contains("nodes") && o["nodes"].is_object()) n += o["nodes"].size();
  if (o.contains("repeat") && o["repeat"].is_array())
    for (auto& r : o["repeat"])
      if (r.is_object() && r.contains("template") && r["template"].is_object() && r["template"].contains("nodes") &&
          r["template"]["nodes"].is_object() && r.contains("count") && r["count"].is_number())
        n += size_t(std::clamp(r["count"].get<double>(), 0.0, 1e6)) * r["template"]["nodes"].size();
  return n;
}
}  // namespace

void Caso::montar(Contexto& ctx) {
  d_->ctx = &ctx;
  const json& r = d_->raiz;
  size_t previstos = nosPrevistos(r);
  for (auto& s : d_->suspensoes)
    if (s.contains("apply")) previstos += nosPrevistos(s["apply"]);
  d_->nos.reserve(std::min<size_t>(previstos, 1 << 20));
  if (r.contains("buffers"))
    for (auto it = r["buffers"].begin(); it != r["buffers"].end(); ++it) {
      try {
        d_->buffers[it.key()] = gerarBuffer(*d_, it.key(), it.value(), d_->taxa);
      } catch (const json::exception&) {
        erro("buffer '" + it.key() + "': valor de tipo errado");
      }
    }
  Montador m{*d_, ctx};
  json topo = json::object();
  for (const char* k : {"nodes", "connections", "automation", "repeat"})
    if (r.contains(k)) topo[k] = r[k];
  m.bloco(topo, "caso");
}

void Caso::aplicarSuspensao(size_t i) {
  const json& s = d_->suspensoes.at(i);
  Montador m{*d_, *d_->ctx};
  if (s.contains("apply")) {
    if (!s["apply"].is_object()) erro("suspend.apply deve ser um objeto");
    m.bloco(s["apply"], "suspend.apply");
  }
}

BufferPtr Caso::renderizar(const std::function<void(double)>& progresso) {
  ContextoOffline ctx(d_->canais, d_->frames, d_->taxa);
  montar(ctx);
  for (size_t i = 0; i < numSuspensoes(); ++i) {
    try {
      ctx.suspenderEm(tempoSuspensao(i), [this, i] { aplicarSuspensao(i); });
    } catch (const ErroGrafo& e) {
      erro(std::string("suspend: ") + e.what());
    }
  }
  auto b = ctx.renderizar(progresso);
  d_->nos.clear();
  d_->ctx = nullptr;
  return b;
}

namespace {
// O WAV é montado na memória (a libsndfile escreve num vetor) e só então vai ao disco
// de uma vez: um disco cheio não deixa um arquivo pela metade.
struct Vetor {
  std::vector<uint8_t>* v;
  sf_count_t pos = 0;
};
sf_count_t tamanhoVetor(void* u) { return sf_count_t(static_cast<Vetor*>(u)->v->size()); }
sf_count_t buscarVetor(sf_count_t off, int whence, void* u) {
  auto* m = static_cast<Vetor*>(u);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : sf_count_t(m->v->size());
  if (off < -base) return -1;
  m->pos = base + off;
  return m->pos;
}
sf_count_t lerVetor(void* ptr, sf_count_t n, void* u) {
  auto* m = static_cast<Vetor*>(u);
  const sf_count_t k = std::max<sf_count_t>(0, std::min(n, sf_count_t(m->v->size()) - m->pos));
  if (k > 0) std::memcpy(ptr, m->v->data() + m->pos, size_t(k));
  m->pos += k;
  return k;
}
sf_count_t escreverVetor(const void* ptr, sf_count_t n, void* u) {
  auto* m = static_cast<Vetor*>(u);
  if (size_t(m->pos + n) > m->v->size()) m->v->resize(size_t(m->pos + n));
  std::memcpy(m->v->data() + m->pos, ptr, size_t(n));
  m->pos += n;
  return n;
}
sf_count_t posVetor(void* u) { return static_cast<Vetor*>(u)->pos; }
}  // namespace

std::vector<uint8_t> wavFloat(const BufferAudio& b) {
  if (b.numCanais() == 0) throw ErroGrafo("áudio sem canais");
  std::vector<uint8_t> bytes;
  bytes.reserve(b.frames() * b.numCanais() * 4 + 128);
  Vetor vet{&bytes};
  SF_VIRTUAL_IO io{tamanhoVetor, buscarVetor, lerVetor, escreverVetor, posVetor};
  SF_INFO info{};
  info.channels = int(b.numCanais());
  info.samplerate = int(std::lround(b.taxa));
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &vet);
  if (!f) throw ErroGrafo("não foi possível montar o WAV");
  const size_t n = b.frames(), c = b.numCanais();
  std::vector<float> inter(std::min<size_t>(n, 8192) * c);
  for (size_t ini = 0; ini < n; ini += 8192) {
    const size_t k = std::min<size_t>(8192, n - ini);
    for (size_t i = 0; i < k; ++i)
      for (size_t j = 0; j < c; ++j) inter[i * c + j] = b.canais[j][ini + i];
    sf_writef_float(f, inter.data(), sf_count_t(k));
  }
  sf_close(f);
  return bytes;
}

}  // namespace velmo::grafo
