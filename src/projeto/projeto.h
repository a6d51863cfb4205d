#pragma once
// O registro do projeto: uma árvore de valores simples com ids em texto, a
// mesma coisa na memória, no desfazer, no salvamento automático e no arquivo.
// Campos que esta versão não conhece ficam em `extras` e voltam ao arquivo.
#include <array>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "projeto/conjuntos.h"

namespace velmo {

using Json = nlohmann::ordered_json;

constexpr int PASSOS = 16;

// "Presente e nulo" é diferente de "ausente" em alguns campos (o `amostra` do sampler).
template <class T>
using Anulavel = std::optional<std::optional<T>>;

struct Tom {
  int raiz = 9;
  ModoEscala modo = ModoEscala::Menor;
  Json extras = Json::object();
  bool operator==(const Tom&) const = default;
};

struct Loop {
  int ini = 0;
  int fim = 8;
  bool ligado = false;
  Json extras = Json::object();
  bool operator==(const Loop&) const = default;
};

struct Secao {
  std::string nome;
  int ini = 0;
  int comp = 1;
  Json extras = Json::object();
  bool operator==(const Secao&) const = default;
};

struct Nota {
  int p = 60;
  double t = 0;
  double d = 1;
  std::optional<double> v;  // 0.9 quando ausente
  Json extras = Json::object();
  double vel() const { return v.value_or(0.9); }
  bool operator==(const Nota&) const = default;
};

// Uma barra de bateria: voz → 16 valores (0 desligado, 1 forte, outro fraco).
struct Padrao {
  std::vector<std::pair<std::string, std::vector<int>>> vozes;
  const std::vector<int>* voz(const std::string& id) const;
  std::vector<int>& vozOuNova(const std::string& id);  // cria vazia (16 zeros) se faltar
  bool operator==(const Padrao&) const = default;
};

struct Clipe {
  std::string id;
  int ini = 0;
  int comp = 1;
  // bateria
  std::optional<Padrao> padrao;
  // synth e sampler
  std::optional<int> len;
  std::optional<std::vector<Nota>> notas;
  // áudio
  std::optional<std::string> amostra;
  std::optional<double> bpmOrig;
  std::optional<bool> ajustar;
  std::optional<ModoWarp> warp;
  std::optional<bool> repetir;
  std::optional<double> offset;
  std::optional<double> ganho;
  Json extras = Json::object();
  bool operator==(const Clipe&) const = default;
};

// O som de uma faixa; os campos presentes dependem do tipo (bateria, synth, sampler).
struct Som {
  // bateria
  std::optional<double> tom;
  std::optional<double> swing;
  std::optional<std::vector<std::pair<std::string, std::string>>> amostras;  // voz → amostra
  // synth (cópia de uma linha de SONS)
  std::optional<std::string> preset;
  std::optional<std::string> nome;
  std::optional<std::string> papel;
  std::optional<Forma> forma;
  std::optional<double> pos;
  std::optional<double> vozes;
  std::optional<double> det;
  std::optional<double> sub;
  std::optional<double> env;
  // comuns a mais de um tipo
  std::optional<double> decai;
  std::optional<double> corte;
  std::optional<double> reso;
  std::optional<double> ataque;
  std::optional<double> solta;
  std::optional<double> nivel;
  std::optional<double> base;
  // sampler
  Anulavel<std::string> amostra;
  std::optional<double> raiz;
  std::optional<double> transpor;
  std::optional<double> ini;
  std::optional<double> fim;
  std::optional<ModoSampler> modo;
  std::optional<bool> repetir;
  Json extras = Json::object();
  bool operator==(const Som&) const = default;
};

using ValorParam = std::variant<double, std::string>;
using Params = std::vector<std::pair<std::string, ValorParam>>;

const ValorParam* param(const Params& p, const std::string& nome);
void definirParam(Params& p, const std::string& nome, ValorParam v);

struct Efeito {
  std::string id;
  std::string tipo;
  bool liga = true;
  Params p;
  Json extras = Json::object();
  bool operator==(const Efeito&) const = default;
};

using Ponto = std::array<double, 2>;  // [passo absoluto, valor 0..1]
using Autos = std::vector<std::pair<std::string, std::vector<Ponto>>>;

const char* nomeTipo(TipoFaixa t);
std::optional<TipoFaixa> tipoFaixaDe(std::string_view texto);

struct Faixa {
  std::string id;
  TipoFaixa tipo = TipoFaixa::Bateria;
  std::string cor;
  std::string nome;
  double vol = 0.8;
  double pan = 0;
  bool mudo = false;
  bool solo = false;
  double rev = 0;
  double eco = 0;
  double duck = 0;
  std::vector<Clipe> clipes;
  std::optional<Som> som;
  std::optional<std::vector<Efeito>> efeitos;
  std::optional<Autos> autos;
  std::optional<std::string> autoVer;
  std::optional<bool> autoAberta;
  std::optional<std::vector<std::optional<Clipe>>> vivo;
  std::optional<bool> armada;
  std::optional<bool> _ativa;
  Json extras = Json::object();
  bool operator==(const Faixa&) const = default;

  const std::vector<Ponto>* auto_(const std::string& chave) const;
};

struct Master {
  bool ligado = false;
  AlvoMaster modo = AlvoMaster::Pista;
  Json extras = Json::object();
  bool operator==(const Master&) const = default;
};

struct Projeto {
  int versao = 1;
  std::string nome = "Faixa nova";
  double bpm = 124;
  Tom tom;
  int compassos = 64;
  double mestre = 0.85;
  Loop loop;
  std::vector<Secao> secoes;
  std::vector<Faixa> faixas;
  std::optional<Master> master;
  std::optional<std::string> nuvemId;
  Json extras = Json::object();
  bool operator==(const Projeto&) const = default;
};

// --- tabelas ---------------------------------------------------------------

extern const std::array<const char*, 8> CORES;

struct SecaoModelo {
  const char* nome;
  const char* cor;
};
extern const std::array<SecaoModelo, 5> SECOES;

struct Voz {
  const char* id;
  const char* nome;
  int gm;
};
extern const std::array<Voz, 5> VOZES;

// --- construtores e consultas ---------------------------------------------

std::string novoId(const std::string& pre);
// `extra` é um objeto JSON cujos campos substituem os do resultado (como o
// espalhamento de objetos): {"nome": "Stab", "som": {...}, "vol": 0.7}.
Faixa faixaNova(const std::string& tipo, int n = 0, const Json& extra = Json::object());
Clipe clipeNovo(const Faixa& f, int ini, int comp = 4);
// O material do clipe, em texto: dois clipes com a mesma chave tocam a mesma coisa,
// quaisquer que sejam ids, posições, nomes, ganhos ou warp.
std::string chaveClipe(const Clipe& c);
Projeto projetoVazio();
const Clipe* clipeEm(const Faixa& f, int n);
bool temNotas(const Faixa& f);

// Troca a raiz do tom e transpõe as notas das faixas de synth pelo caminho
// mais curto (−5 a +6 semitons). Mudar só o modo não move nada.
void mudarRaiz(Projeto& p, int novaRaiz);
int deslocamentoTom(int de, int para);

// --- JSON ------------------------------------------------------------------

// Erro de leitura com mensagem em português para o usuário.
struct ErroProjeto : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Json paraJson(const Projeto& p);
Json paraJson(const Faixa& f);
Json paraJson(const Clipe& c);
Json paraJson(const Som& s);
Projeto projetoDeJson(const Json& j);  // lança ErroProjeto
Faixa faixaDeJson(const Json& j, const std::string& onde = "faixa");
Clipe clipeDeJson(const Json& j, const std::string& onde = "clipe");
Som somDeJson(const Json& j, const std::string& onde = "som");
std::string textoProjeto(const Projeto& p);            // JSON compacto
Projeto projetoDeTexto(const std::string& texto);     // lança ErroProjeto

// Número em JSON: inteiro quando não há parte fracionária (como o JSON do navegador).
Json numero(double v);

}  // namespace velmo
