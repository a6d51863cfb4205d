// Assistente de regras: lê o pedido já normalizado, acha as intenções que
// conhece (andamento e tom, faixa nova, batida, baixo rolando, filtro em
// varredura, tensão numa seção, efeito, mixagem) e escreve as ações no
// vocabulário do cliente a partir do resumo do projeto. Nada aqui é aleatório.
#include "servidor/assistente.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <regex>
#include <set>

#include "projeto/efeitos_tabela.h"
#include "projeto/musica.h"
#include "projeto/projeto.h"
#include "projeto/sons.h"

namespace velmo::servidor {

using nlohmann::json;

// Lowercases the request and folds accented letters to plain ASCII, so "Fá menor" becomes "fa
// menor". Punctuation and unknown characters become single spaces. Every other intent matcher in
// this file relies on that spacing and lowercasing.
std::string normalizar(const std::string& texto) {
  // Keys are the UTF-8 byte sequences of each accented letter, so lookup works on whole multi-byte
  // characters, not single bytes.
  static const std::map<std::string, char> acentos = {
      {"á", 'a'}, {"à", 'a'}, {"â", 'a'}, {"ã", 'a'}, {"ä", 'a'}, {"Á", 'a'}, {"À", 'a'}, {"Â", 'a'},
      {"Ã", 'a'}, {"é", 'e'}, {"ê", 'e'}, {"è", 'e'}, {"É", 'e'}, {"Ê", 'e'}, {"í", 'i'}, {"Í", 'i'},
      {"ó", 'o'}, {"ô", 'o'}, {"õ", 'o'}, {"Ó", 'o'}, {"Ô", 'o'}, {"Õ", 'o'}, {"ú", 'u'}, {"ü", 'u'},
      {"Ú", 'u'}, {"ç", 'c'}, {"Ç", 'c'}};
  std::string r;
  // Starts true so separators at the start of the text are dropped, and runs of separators
  // collapse to one space.
  bool espaco = true;
  auto por = [&](char c) {
    if (c == ' ') {
      if (!espaco) r += ' ';
      espaco = true;
    } else {
      r += c;
      espaco = false;
    }
  };
  for (size_t i = 0; i < texto.size();) {
    unsigned char c = static_cast<unsigned char>(texto[i]);
    if (c >= 0x80) {
      // The length of a UTF-8 sequence comes from its lead byte: 0xF0 and above is 4 bytes, 0xE0
      // and above is 3, anything else is 2. substr simply truncates if the text ends early, and
      // the loop then stops because i passes the size.
      size_t n = (c >= 0xF0) ? 4 : (c >= 0xE0) ? 3 : 2;
      auto it = acentos.find(texto.substr(i, n));
      // A multi-byte character not in the table, such as an emoji, turns into a separator rather
      // than being dropped, so the words on either side stay apart.
      por(it != acentos.end() ? it->second : ' ');
      i += n;
      continue;
    }
    char m = static_cast<char>(std::tolower(c));
    // '#' is kept for sharps ("fa# menor") and '"' for quoted track names. A '.' or ',' between
    // two digits becomes '.', so "126,5 BPM" yields "126.5 bpm".
    if (std::isalnum(c) || m == '#' || m == '"') por(m);
    else if ((m == '.' || m == ',') && i > 0 && i + 1 < texto.size() &&
             std::isdigit(static_cast<unsigned char>(texto[i - 1])) &&
             std::isdigit(static_cast<unsigned char>(texto[i + 1])))
      por('.');
    else por(' ');
    ++i;
  }
  // The last character may be a separator; at most one remains after collapsing, so a single
  // pop_back leaves no trailing space.
  if (!r.empty() && r.back() == ' ') r.pop_back();
  return r;
}

namespace {

// Compiles the pattern on every call; patterns are matched against normalized text, so they are
// written lowercase and without accents.
bool tem(const std::string& t, const std::string& padrao) {
  return std::regex_search(t, std::regex(padrao));
}

// A palavra ou frase aparece inteira no texto.
bool temPalavra(const std::string& t, const std::string& frase) {
  if (frase.empty()) return false;
  size_t pos = 0;
  // A hit inside a longer word is rejected and the search resumes one character later. For
  // example, "house" in "houses house" fails at the first hit and matches at the second. Word
  // boundaries are only spaces, which holds because normalizar reduced every separator to one.
  while ((pos = t.find(frase, pos)) != std::string::npos) {
    bool antes = pos == 0 || t[pos - 1] == ' ';
    size_t fim = pos + frase.size();
    bool depois = fim == t.size() || t[fim] == ' ';
    if (antes && depois) return true;
    ++pos;
  }
  return false;
}

// Matches become a space rather than being removed, so neighbouring words never fuse; the
// resulting double spaces do not affect temPalavra.
std::string apagar(std::string t, const std::string& padrao) {
  return std::regex_replace(t, std::regex(padrao), " ");
}

// Any non-numeric JSON value, including a numeric string or null, yields the default.
double numero(const json& v, double padrao) { return v.is_number() ? v.get<double>() : padrao; }

std::string juntar(const std::vector<std::string>& v, const std::string& sep) {
  std::string r;
  for (size_t i = 0; i < v.size(); ++i) r += (i ? sep : "") + v[i];
  return r;
}

// A song section as read from the project summary; comp is forced to at least 1 by the Pedido
// constructor.
struct Secao {
  std::string nome;
  int inicio = 1;  // compasso contado de 1
  int comp = 1;
  int fim() const { return inicio + comp; }  // primeiro compasso depois da seção
};

// Snapshot of one project track. Tracks created during the same request are appended with an empty
// id, so actions refer to them by name.
struct Faixa {
  std::string id, nome, tipo, som;
  double vol = 0.8, pan = 0, rev = 0, eco = 0, duck = 0;
};

// Synth presets whose key alone marks a track as the bass track in faixaDeBaixo.
const std::set<std::string> PRESETS_GRAVES = {"baixo", "acid", "reese", "sub", "tabelaBaixo"};

// Padrões de um compasso por voz: 2 forte, 1 fraco, 0 nada.
using Linha = std::array<int, 16>;
// Drum style. Each voice name in vozes is written directly as a field of the "batida" action,
// holding a 16-step Linha.
struct Estilo {
  const char* chave;
  const char* nome;
  std::map<std::string, Linha> vozes;
};

// 'x' gives 2, 'o' gives 1, anything else 0. A string shorter than 16 characters leaves the
// remaining steps at 0.
Linha linha(const char* s) {
  Linha l{};
  for (int i = 0; i < 16 && s[i]; ++i) l[i] = s[i] == 'x' ? 2 : s[i] == 'o' ? 1 : 0;
  return l;
}

// Built once on first call. The last entry is house, which estiloDoTexto uses as its fallback.
const std::vector<Estilo>& estilos() {
  static const std::vector<Estilo> e = {
      {"afro", "afro house",
       {{"kick", linha("x...x...x...x...")}, {"clap", linha("....o.......x...")},
        {"hat", linha("o.xo.ox.o.xo.ox.")}, {"aberto", linha("..o...o...o...o.")},
        {"perc", linha("..x..x....x..x.o")}}},
      {"techhouse", "tech house",
       {{"kick", linha("x...x...x...x...")}, {"clap", linha("....x.......x...")},
        {"hat", linha("ooxoooxoooxoooxo")}, {"aberto", linha("..x...x...x...x.")},
        {"perc", linha(".......o.o....o.")}}},
      {"techno", "techno",
       {{"kick", linha("x...x...x...x...")}, {"clap", linha("....o.......o...")},
        {"hat", linha("oooooooooooooooo")}, {"aberto", linha("..x...x...x...x.")},
        {"perc", linha("...o..o....o..o.")}}},
      {"trap", "trap",
       {{"kick", linha("x.....x...x.....")}, {"clap", linha("........x.......")},
        {"hat", linha("xoxoxoxoxoxxxoxo")}, {"aberto", linha("..............o.")},
        {"perc", linha("................")}}},
      {"funk", "funk",
       {{"kick", linha("x..x..x...x..x..")}, {"clap", linha("....x.......x...")},
        {"hat", linha("o.o.o.o.o.o.o.o.")}, {"aberto", linha("................")},
        {"perc", linha("...x..x....x..x.")}}},
      {"dnb", "drum and bass",
       {{"kick", linha("x.........x.....")}, {"clap", linha("....x.......x...")},
        {"hat", linha("o.x.o.x.o.x.o.xo")}, {"aberto", linha("................")},
        {"perc", linha("...............o")}}},
      {"breakbeat", "breakbeat",
       {{"kick", linha("x.....x..x......")}, {"clap", linha("....x.......x...")},
        {"hat", linha("x.o.x.o.x.o.x.o.")}, {"aberto", linha("..............x.")},
        {"perc", linha("................")}}},
      {"house", "house",
       {{"kick", linha("x...x...x...x...")}, {"clap", linha("....x.......x...")},
        {"hat", linha("..x...x...x...x.")}, {"aberto", linha("................")},
        {"perc", linha(".o.....o.o......")}}},
  };
  return e;
}

// Checks the aliases in order and takes the first whole-phrase hit. "afro house" and "tech house"
// come before "afro" and "house", so the longer style wins. With no hit the key stays "house".
const Estilo& estiloDoTexto(const std::string& t) {
  static const std::vector<std::pair<std::string, std::string>> nomes = {
      {"afro house", "afro"}, {"afro", "afro"},        {"tech house", "techhouse"},
      {"techno", "techno"},   {"trap", "trap"},        {"funk", "funk"},
      {"drum and bass", "dnb"}, {"drum n bass", "dnb"}, {"dnb", "dnb"},
      {"breakbeat", "breakbeat"}, {"break beat", "breakbeat"}, {"house", "house"}};
  std::string chave = "house";
  for (const auto& [nome, c] : nomes) {
    if (temPalavra(t, nome)) {
      chave = c;
      break;
    }
  }
  for (const auto& e : estilos())
    if (chave == e.chave) return e;
  // Only reached if an alias maps to a key missing from estilos(); that resolves to the last
  // style, house.
  return estilos().back();
}

// unidade is used as a regex fragment for the digit form, so "compassos?" accepts "8 compasso" and
// "8 compassos". A digit count takes precedence over the word list; if neither is found, padrao is
// returned.
int numeroPorExtenso(const std::string& t, const std::string& unidade, int padrao) {
  std::smatch m;
  if (std::regex_search(t, m, std::regex("(\\d+) " + unidade))) return std::stoi(m[1].str());
  static const std::vector<std::pair<std::string, int>> palavras = {
      {"um", 1},     {"dois", 2},  {"tres", 3},     {"quatro", 4},     {"seis", 6},
      {"oito", 8},   {"doze", 12}, {"dezesseis", 16}, {"trinta e dois", 32}};
  for (const auto& [p, n] : palavras)
    if (temPalavra(t, p + " " + unidade)) return n;
  return padrao;
}

// Holds one request: the normalized text plus a copy of the project summary. responder runs each
// intent in turn, appending client actions to acoes_ and readable summaries to feitos_.
class Pedido {
 public:
  // Missing fields fall back to 120 BPM, root 9 in "menor" mode, and 32 bars. Root and mode are
  // only read when "tom" is an object.
  Pedido(const std::string& texto, const json& p) : t_(normalizar(texto)), p_(p) {
    bpm_ = numero(p.value("bpm", json()), 120);
    if (p.contains("tom") && p["tom"].is_object()) {
      raiz_ = static_cast<int>(numero(p["tom"].value("raiz", json()), 9));
      modo_ = p["tom"].value("modo", std::string("menor"));
    }
    compassos_ = static_cast<int>(numero(p.value("compassos", json()), 32));
    // Non-object entries are skipped; a section's start defaults to bar 1 and its length is at
    // least one bar.
    if (p.contains("secoes") && p["secoes"].is_array())
      for (const auto& s : p["secoes"]) {
        if (!s.is_object()) continue;
        secoes_.push_back({s.value("nome", std::string()),
                           static_cast<int>(numero(s.value("compasso_inicio", json()), 1)),
                           std::max(1, static_cast<int>(numero(s.value("compassos", json()), 1)))});
      }
    if (p.contains("faixas") && p["faixas"].is_array())
      for (const auto& f : p["faixas"]) {
        if (!f.is_object()) continue;
        Faixa x;
        x.id = f.value("id", std::string());
        x.nome = f.value("nome", std::string());
        x.tipo = f.value("tipo", std::string());
        x.som = f.value("som", std::string());
        x.vol = numero(f.value("vol", json()), 0.8);
        x.pan = numero(f.value("pan", json()), 0);
        x.rev = numero(f.value("rev", json()), 0);
        x.eco = numero(f.value("eco", json()), 0);
        x.duck = numero(f.value("duck", json()), 0);
        faixas_.push_back(x);
      }
    // "mais baixo" é volume, não a faixa de baixo.
    semVolume_ = apagar(t_, "\\b(mais|bem mais|um pouco mais) (baixo|baixa|baixinho|alto|alta)\\b");
  }

  // The order matters. faixaNova sets faixaCriada_, which baixoRolando checks, and filtroVarrendo
  // sets varreduraFeita_, which makes efeito skip. Tracks created by earlier intents are visible
  // to later ones through faixas_.
  RespostaAssistente responder() {
    projeto();
    faixaNova();
    batida();
    baixoRolando();
    filtroVarrendo();
    tensao();
    efeito();
    mix();
    RespostaAssistente r;
    r.acoes = acoes_;
    // duvida_ is only shown when no action was produced. Since each intent overwrites it, the last
    // question raised wins.
    if (acoes_.empty()) {
      r.texto = duvida_.empty() ? ajuda() : duvida_;
    } else {
      r.texto = "Feito: " + juntar(feitos_, "; ") + ". Se não gostar, desfaça com ⌘Z.";
    }
    return r;
  }

 private:
  static std::string ajuda() {
    return "Não entendi o pedido. Experimente, por exemplo: \"Faz um baixo rolando no drop\", "
           "\"Põe um filtro abrindo nos 8 compassos antes do drop\", \"Muda para 126 BPM e Fá menor\", "
           "\"Cria uma batida de afro house na bateria\", \"Mais reverb no pad\" ou "
           "\"Nova faixa de synth com o preset pluck\".";
  }

  // --- seções e faixas citadas ----------------------------------------------

  std::vector<Secao> secoesCitadas(const std::string& t) const {
    // A section is cited when its normalized name appears as a whole phrase in t, for example
    // "drop" in "filtro no drop".
    std::vector<Secao> r;
    for (const auto& s : secoes_)
      if (temPalavra(t, normalizar(s.nome))) r.push_back(s);
    return r;
  }

  // Exact match on the normalized name, used for the conventional "drop" and "break" fallbacks.
  std::vector<Secao> secoesChamadas(const std::string& nome) const {
    std::vector<Secao> r;
    for (const auto& s : secoes_)
      if (normalizar(s.nome) == nome) r.push_back(s);
    return r;
  }

  // Searches semVolume_, so "mais baixo" does not select a track named "Baixo". Named tracks win.
  // Otherwise a drum keyword picks the first drum track and a bass keyword picks faixaDeBaixo;
  // each fallback yields at most one track.
  std::vector<const Faixa*> faixasCitadas() const {
    std::vector<const Faixa*> r;
    for (const auto& f : faixas_) {
      std::string n = normalizar(f.nome);
      if (temPalavra(semVolume_, n)) r.push_back(&f);
    }
    if (!r.empty()) return r;
    // Reached only when no track name matched.
    if (tem(semVolume_, "\\b(bateria|batera|drums|percussao)\\b"))
      for (const auto& f : faixas_)
        if (f.tipo == "bateria") return {&f};
    if (tem(semVolume_, "\\b(baixo|bass|grave)\\b"))
      if (auto* b = faixaDeBaixo()) return {b};
    return r;
  }

  // Prefers a synth with a bass preset. Failing that, it takes the first track whose normalized
  // name starts with "baixo", "bass" or "sub", in any track type.
  const Faixa* faixaDeBaixo() const {
    for (const auto& f : faixas_)
      if (f.tipo == "synth" && PRESETS_GRAVES.count(f.som)) return &f;
    for (const auto& f : faixas_) {
      std::string n = normalizar(f.nome);
      if (n.rfind("baixo", 0) == 0 || n.rfind("bass", 0) == 0 || n.rfind("sub", 0) == 0) return &f;
    }
    return nullptr;
  }

  // Every non-drum track, including sampler and audio tracks.
  std::vector<const Faixa*> faixasMelodicas() const {
    std::vector<const Faixa*> r;
    for (const auto& f : faixas_)
      if (f.tipo != "bateria") r.push_back(&f);
    return r;
  }

  static std::string nomes(const std::vector<const Faixa*>& fs) {
    std::vector<std::string> n;
    for (auto* f : fs) n.push_back(f->nome);
    return juntar(n, ", ");
  }

  // Uma faixa de bateria: a citada, a primeira, ou uma nova pedida antes.
  std::string faixaDeBateria() {
    // A cited drum track first, then the first drum track in the project. If there is none, a
    // "nova_faixa" action is queued, and the name is returned because the new track has no id yet.
    for (auto* f : faixasCitadas())
      if (f->tipo == "bateria") return f->id;
    for (const auto& f : faixas_)
      if (f.tipo == "bateria") return f.id;
    // The new track is also added to faixas_ so later intents in this request find a drum track
    // instead of creating another.
    acoes_.push_back({{"tipo", "nova_faixa"}, {"tipo_faixa", "bateria"}, {"nome", "Bateria"}});
    feitos_.push_back("faixa nova \"Bateria\"");
    faixas_.push_back({"", "Bateria", "bateria", ""});
    return "Bateria";
  }

  // --- intenções -------------------------------------------------------------

  void projeto() {
    // Collects tempo and key changes into one "projeto" action; it is queued only if something
    // beyond "tipo" was set.
    json a = {{"tipo", "projeto"}};
    std::smatch m;
    // An explicit number needs 2 or 3 digits, either before "bpm" or after words like "andamento
    // para"; "126.5 bpm" is accepted. An explicit number takes precedence over "mais rapido" or
    // "mais lento".
    if (std::regex_search(t_, m, std::regex("(\\d{2,3}(?:\\.\\d+)?) ?bpm\\b")) ||
        std::regex_search(t_, m, std::regex("\\b(?:andamento|tempo|velocidade) (?:para|pra|em|de|a) (\\d{2,3}(?:\\.\\d+)?)\\b"))) {
      double b = std::stod(m[1].str());
      // An out-of-range value produces a question instead of an action; the key change below can
      // still go through.
      if (b < 60 || b > 200) {
        duvida_ = "O andamento vai de 60 a 200 BPM; " + m[1].str() + " fica fora.";
      } else {
        a["bpm"] = b;
        feitos_.push_back("andamento em " + textoBpm(std::round(b * 2) / 2) + " BPM");
      }
    } else if (tem(t_, "\\b(mais rapido|mais rapida|acelera|acelerar)\\b")) {
      // Relative changes move 4 BPM from the project tempo and are clamped to 60–200, e.g. 198 + 4
      // gives 200.
      a["bpm"] = std::min(200.0, bpm_ + 4);
      feitos_.push_back("andamento em " + textoBpm(a["bpm"].get<double>()) + " BPM");
    } else if (tem(t_, "\\b(mais lento|mais lenta|desacelera|mais devagar)\\b")) {
      a["bpm"] = std::max(60.0, bpm_ - 4);
      feitos_.push_back("andamento em " + textoBpm(a["bpm"].get<double>()) + " BPM");
    }

    static const std::map<std::string, int> notas = {{"do", 0}, {"re", 2}, {"mi", 4}, {"fa", 5},
                                                     {"sol", 7}, {"la", 9}, {"si", 11}};
    const std::string nota = "(do|re|mi|fa|sol|la|si)(#| sustenido| bemol)?";
    // First tries a note followed by an explicit mode, as in "fa menor" or "sol sustenido maior".
    bool achou = std::regex_search(t_, m, std::regex("\\b" + nota + " (maior|menor)\\b"));
    // The empty group "()" keeps the mode at group 3, empty, so "tom de re" falls back to the
    // project's current mode.
    if (!achou) achou = std::regex_search(t_, m, std::regex("\\btom (?:de |em |para |pra )?" + nota + "()(?: |$)"));
    if (achou) {
      int r = notas.at(m[1].str());
      std::string alt = m[2].str();
      // Flats add 11 and the result is taken mod 12. Example: "mi bemol" gives 4 + 11 = 15, then
      // 3. "do bemol" gives 11.
      if (alt == "#" || alt == " sustenido") r += 1;
      if (alt == " bemol") r += 11;
      r %= 12;
      a["tom_raiz"] = r;
      std::string modo = m[3].str().empty() ? modo_ : m[3].str();
      a["tom_modo"] = modo;
      feitos_.push_back(std::string("tom em ") + NOMES_PT[r] + " " + modo);
    } else if (std::regex_search(t_, m, std::regex("\\b(?:para|pra) (?:o )?(?:modo |tom )?(maior|menor)\\b"))) {
      a["tom_modo"] = m[1].str();
      feitos_.push_back("modo " + m[1].str());
    }
    if (a.size() > 1) acoes_.push_back(a);
  }

  // Whole values print with no decimals, others with one: 126 gives "126", 126.5 gives "126.5".
  static std::string textoBpm(double b) {
    char s[16];
    std::snprintf(s, sizeof s, b == std::floor(b) ? "%.0f" : "%.1f", b);
    return s;
  }

  // An explicit request for a new track, or the verb and article forms matched on the second
  // pattern.
  void faixaNova() {
    bool pedida = tem(t_, "\\b(nova faixa|faixa nova|novo synth|nova bateria|novo sampler|nova camada)\\b") ||
                  tem(t_, "\\b(cria|criar|adiciona|adicionar|acrescenta|coloca|poe|bota|quero) (um|uma) "
                          "(novo |nova )?(synth|sintetizador|sampler|faixa)\\b");
    const PresetSom* preset = nullptr;
    size_t maior = 0;
    // Among all presets, the longest key or display name found as a whole phrase wins, so a longer
    // preset name beats a shorter one contained in it.
    for (const auto& s : SONS) {
      std::vector<std::string> nomes = {normalizar(s.chave), normalizar(s.som.nome.value_or(""))};
      for (const auto& n : nomes)
        if (n.size() > maior && temPalavra(t_, n)) {
          preset = &s;
          maior = n.size();
        }
    }
    // Naming a preset after "cria um" or similar also counts as a new-track request, unless the
    // text talks about a rolling line or a beat; those belong to baixoRolando and batida.
    if (!pedida && preset &&
        tem(t_, "\\b(cria|criar|adiciona|adicionar|acrescenta|quero) (um|uma) (novo |nova )?") &&
        !tem(t_, "\\b(rolando|batida|beat)\\b"))
      pedida = true;
    if (!pedida) return;
    std::string tipo = "synth";
    if (tem(t_, "\\b(bateria|batera|drums)\\b")) tipo = "bateria";
    else if (tem(t_, "\\bsampler\\b")) tipo = "sampler";
    else if (tem(t_, "\\bfaixa de audio\\b")) tipo = "audio";
    json a = {{"tipo", "nova_faixa"}, {"tipo_faixa", tipo}};
    std::string nome = tipo == "bateria" ? "Bateria" : tipo == "sampler" ? "Sampler" : tipo == "audio" ? "Áudio" : "Synth";
    // A preset is only attached to synth tracks; other types keep their generic name.
    if (tipo == "synth" && preset) {
      a["som"] = preset->chave;
      nome = preset->som.nome.value_or(preset->chave);
    }
    std::smatch m;
    // The quote check runs on normalized text, but the name shown comes from guardarAspas, which
    // keeps the raw spelling. The normalized capture is used only if that is empty.
    if (std::regex_search(t_, m, std::regex("\"([^\"]+)\""))) {
      // O nome entre aspas vale como foi escrito, acentos inclusos.
      auto a1 = textoOriginalEntreAspas();
      nome = a1.empty() ? m[1].str() : a1;
    }
    a["nome"] = nome;
    acoes_.push_back(a);
    feitos_.push_back("faixa nova \"" + nome + "\"");
    // The track is recorded with an empty id so later intents address it by name, and faixaCriada_
    // stops baixoRolando from treating "cria um baixo" twice.
    faixas_.push_back({"", nome, tipo, a.value("som", std::string())});
    faixaCriada_ = true;
  }

  std::string textoOriginalEntreAspas() const { return aspas_; }

  // One "batida" action per cited section, all on the same drum track, which may be created on the
  // spot. Without a cited section it covers the song from bar 1, clamped to 1–64 bars.
  void batida() {
    if (!tem(t_, "\\b(batida|beat|ritmo|levada)\\b")) return;
    const Estilo& e = estiloDoTexto(t_);
    std::string faixa = faixaDeBateria();
    auto alvo = secoesCitadas(t_);
    if (alvo.empty()) alvo.push_back({"", 1, std::clamp(compassos_, 1, 64)});
    for (const auto& s : alvo) {
      json a = {{"tipo", "batida"}, {"faixa", faixa}, {"compasso_inicio", s.inicio},
                {"compassos", std::clamp(s.comp, 1, 64)}};
      // Each voice's 16 values are serialized as a JSON array under the voice name.
      for (const auto& [voz, l] : e.vozes) a[voz] = l;
      acoes_.push_back(a);
      feitos_.push_back(std::string("batida de ") + e.nome + trecho(s));
    }
  }

  // Example: inicio 17, comp 8 gives fim 25 and " no Drop (compassos 17 a 24)"; an unnamed section
  // adds nothing.
  static std::string trecho(const Secao& s) {
    return s.nome.empty() ? "" : " no " + s.nome + " (compassos " + std::to_string(s.inicio) + " a " +
                                     std::to_string(s.fim() - 1) + ")";
  }

  // Triggered either by "rolando" or by a creation verb followed later by a bass word, checked on
  // semVolume_ so "mais baixo" does not count.
  void baixoRolando() {
    bool rolando = tem(t_, "\\b(rolando|rolante|rolling)\\b");
    bool linhaDeBaixo = tem(semVolume_, "\\b(faz|faca|cria|gera|escreve|poe|coloca|bota)\\b.*\\b(baixo|bass|baixaria)\\b");
    if (!rolando && !linhaDeBaixo) return;
    // If faixaNova already made a track from this text and "rolando" is absent, the line is not
    // written again.
    if (faixaCriada_ && !rolando) return;  // "cria um baixo" já virou faixa nova
    std::string faixa;
    // An existing bass track is addressed by id, or by name if it was created in this request;
    // otherwise a bass synth track is queued and appended.
    if (auto* b = faixaDeBaixo()) faixa = b->id.empty() ? b->nome : b->id;
    else {
      acoes_.push_back({{"tipo", "nova_faixa"}, {"tipo_faixa", "synth"}, {"nome", "Baixo"}, {"som", "baixo"}});
      feitos_.push_back("faixa nova \"Baixo\"");
      faixas_.push_back({"", "Baixo", "synth", "baixo"});
      faixa = "Baixo";
    }
    // Graus por compasso: i i VI VII no menor, I I IV V no maior.
    const ModoEscala modo = deNome<ModoEscala>(modo_).value_or(ModoEscala::Menor);
    const auto& esc = escala(modo);
    std::array<int, 4> graus = modo == ModoEscala::Maior ? std::array<int, 4>{0, 0, 3, 4} : std::array<int, 4>{0, 0, 5, 6};
    // The root is placed in the octave from MIDI 36. Above 44 it drops an octave: the default root
    // 9 gives 45, which becomes 33.
    int base = 36 + raiz_;
    if (base > 44) base -= 12;
    json notas = json::array();
    for (int c = 0; c < 4; ++c) {
      // The degree index wraps by the scale size, and any note above 46 drops an octave, keeping
      // the line in a low register.
      int nota = base + esc[static_cast<size_t>(graus[c]) % esc.size()];
      if (nota > 46) nota -= 12;
      for (int tempo = 0; tempo < 4; ++tempo) {
        // Each bar has 16 sixteenth steps. For bar c = 1, beat 2, casa is 24 and notes land on
        // steps 25, 26 and 27, leaving step 24 on the beat empty.
        int casa = c * 16 + tempo * 4;
        // O bumbo fica com a cabeça do tempo; o baixo rola nas três semicolcheias.
        notas.push_back({{"nota", nota}, {"casa", casa + 1}, {"duracao", 1}, {"forca", 0.7}});
        notas.push_back({{"nota", nota}, {"casa", casa + 2}, {"duracao", 1}, {"forca", 1.0}});
        notas.push_back({{"nota", nota}, {"casa", casa + 3}, {"duracao", 1}, {"forca", 0.75}});
      }
    }
    auto alvo = secoesCitadas(t_);
    // The four-bar pattern is sent once per target, with repete_a_cada 4 so it repeats across the
    // section length.
    if (alvo.empty()) alvo.push_back({"", 1, std::clamp(compassos_, 1, 64)});
    for (const auto& s : alvo) {
      acoes_.push_back({{"tipo", "notas"}, {"faixa", faixa}, {"compasso_inicio", s.inicio},
                        {"compassos", std::clamp(s.comp, 1, 64)}, {"repete_a_cada", 4}, {"notas", notas}});
      feitos_.push_back("baixo rolando" + trecho(s));
    }
  }

  // Trecho de uma varredura: "nos N compassos antes do X" ou "no X".
  std::vector<std::pair<int, int>> trechosDaVarredura(std::string& ondeTexto) const {
    // N defaults to 8 bars and is clamped to 1–64. ondeTexto is filled for the feedback message.
    int n = numeroPorExtenso(t_, "compassos?", 8);
    n = std::clamp(n, 1, 64);
    std::vector<std::pair<int, int>> r;
    std::smatch m;
    // "antes do X" matches sections whose normalized name starts the captured tail. Example: drop
    // at bar 33, N = 8 gives the range (25, 33), with the start never below bar 1.
    if (std::regex_search(t_, m, std::regex("\\bantes d[oae]s? ([a-z0-9 ]+)"))) {
      for (const auto& s : secoes_) {
        std::string nome = normalizar(s.nome);
        if (m[1].str().rfind(nome, 0) == 0 && !nome.empty()) {
          r.push_back({std::max(1, s.inicio - n), s.inicio});
          ondeTexto = "nos " + std::to_string(n) + " compassos antes do " + s.nome;
        }
      }
      if (!r.empty()) return r;
    }
    // Next, a sweep inside each cited section lasts N bars, capped at the section's end.
    for (const auto& s : secoesCitadas(t_)) {
      r.push_back({s.inicio, std::min(s.fim(), s.inicio + n)});
      ondeTexto = "no " + s.nome;
    }
    if (!r.empty()) return r;
    // Without a cited section it assumes the bars before every section named "drop".
    auto drops = secoesChamadas("drop");
    for (const auto& s : drops) r.push_back({std::max(1, s.inicio - n), s.inicio});
    if (!r.empty()) {
      ondeTexto = "nos " + std::to_string(n) + " compassos antes do Drop";
      return r;
    }
    // The last fallback is the first N bars, capped at the song length.
    r.push_back({1, std::min(compassos_ + 1, 1 + n)});
    ondeTexto = "nos primeiros " + std::to_string(n) + " compassos";
    return r;
  }

  // Needs the word "filtro" plus a motion word. varreduraFeita_ is set before any check that may
  // fail, so efeito will not also add a static filter.
  void filtroVarrendo() {
    if (!temPalavra(t_, "filtro") || !tem(t_, "\\b(abrindo|abre|abrir|subindo|fechando|fecha|fechar|varredura|sweep)\\b"))
      return;
    varreduraFeita_ = true;
    bool fecha = tem(t_, "\\b(fechando|fecha|fechar)\\b");
    std::string onde;
    auto trechos = trechosDaVarredura(onde);
    auto fs = faixasCitadas();
    // Target tracks are the cited ones, then all non-drum tracks, then every track.
    if (fs.empty()) fs = faixasMelodicas();
    if (fs.empty())
      for (const auto& f : faixas_) fs.push_back(&f);
    if (fs.empty()) {
      duvida_ = "Não há faixa para pôr o filtro; crie uma faixa primeiro.";
      return;
    }
    // The curve stays fully open at 18000 outside the sweep. For an opening over (25, 33), the
    // points are 1→18000, 24.9375→18000, 25→200, 32.9375→18000, 33→18000. Empty or reversed ranges
    // are skipped.
    const double aberto = 18000, fechado = 200;
    json pontos = json::array();
    pontos.push_back({{"compasso", 1}, {"valor", aberto}});
    for (auto [ini, fim] : trechos) {
      if (fim <= ini) continue;
      double de = fecha ? aberto : fechado, ate = fecha ? fechado : aberto;
      if (ini > 1) pontos.push_back({{"compasso", ini - 1.0 / 16}, {"valor", aberto}});
      pontos.push_back({{"compasso", ini}, {"valor", de}});
      pontos.push_back({{"compasso", fim - 1.0 / 16}, {"valor", ate}});
      pontos.push_back({{"compasso", fim}, {"valor", aberto}});
    }
    // The same points array is shared by every target track.
    for (auto* f : fs) {
      std::string ref = f->id.empty() ? f->nome : f->id;
      acoes_.push_back({{"tipo", "automacao"}, {"faixa", ref}, {"alvo", "fx:filtro:freq"}, {"pontos", pontos}});
    }
    feitos_.push_back(std::string("filtro ") + (fecha ? "fechando " : "abrindo ") + onde + " em " + nomes(fs));
  }

  // Targets cited sections, else every section named "break"; with neither, a question is raised.
  void tensao() {
    if (!tem(t_, "\\b(tenso|tensa|tensao|suspense)\\b")) return;
    auto alvo = secoesCitadas(t_);
    if (alvo.empty()) alvo = secoesChamadas("break");
    if (alvo.empty()) {
      duvida_ = "Em que parte da música? Diga, por exemplo, \"deixa o break mais tenso\".";
      return;
    }
    auto fs = faixasMelodicas();
    json pontos = json::array();
    // The high-pass rests at 40 and ramps to 1500 just before each section's end, dropping back to
    // 40 on the next bar.
    pontos.push_back({{"compasso", 1}, {"valor", 40}});
    for (const auto& s : alvo) {
      if (s.inicio > 1) pontos.push_back({{"compasso", s.inicio}, {"valor", 40}});
      pontos.push_back({{"compasso", s.fim() - 1.0 / 16}, {"valor", 1500}});
      pontos.push_back({{"compasso", s.fim()}, {"valor", 40}});
    }
    for (auto* f : fs) {
      std::string ref = f->id.empty() ? f->nome : f->id;
      acoes_.push_back({{"tipo", "efeito"}, {"faixa", ref}, {"efeito", "filtro"},
                        {"ajustes", json::array({{{"nome", "tipo"}, {"valor", "passa-alta"}},
                                                 {{"nome", "freq"}, {"valor", 40}}})}});
      acoes_.push_back({{"tipo", "automacao"}, {"faixa", ref}, {"alvo", "fx:filtro:freq"}, {"pontos", pontos}});
      // Reverb rises by 0.2 from the track's current value, rounded to cents and capped at 1.
      acoes_.push_back({{"tipo", "mix"}, {"faixa", ref},
                        {"ajustes", json::array({{{"nome", "rev"}, {"valor", std::min(1.0, arred(f->rev + 0.2))}}})}});
    }
    // Virada de clap subindo nos dois últimos compassos.
    std::string bateria;
    // If several drum tracks exist, the last one in faixas_ is used.
    for (const auto& f : faixas_)
      if (f.tipo == "bateria") bateria = f.id.empty() ? f.nome : f.id;
    for (const auto& s : alvo) {
      // The build needs two bars: quarter-note claps with off-beat hats in the next-to-last bar,
      // then a denser clap line in the last bar.
      if (bateria.empty() || s.comp < 2) continue;
      Linha seminimas = linha("x...x...x...x...");
      Linha semicolcheias = linha("oooooooxoxoxxxxx");
      acoes_.push_back({{"tipo", "batida"}, {"faixa", bateria}, {"compasso_inicio", s.fim() - 2}, {"compassos", 1},
                        {"clap", seminimas}, {"hat", linha("..o...o...o...o.")}});
      acoes_.push_back({{"tipo", "batida"}, {"faixa", bateria}, {"compasso_inicio", s.fim() - 1}, {"compassos", 1},
                        {"clap", semicolcheias}});
    }
    // The summary names only the first target section.
    std::string onde = alvo.front().nome;
    feitos_.push_back("mais tensão no " + onde + ": filtro passa-alta subindo" +
                      (fs.empty() ? "" : " em " + nomes(fs)) + ", mais reverb" +
                      (bateria.empty() ? "" : " e virada de clap no fim"));
  }

  // Rounds to two decimals, e.g. 0.35 + 0.2 gives 0.55.
  static double arred(double v) { return std::round(v * 100) / 100; }

  void efeito() {
    // Skipped after a filter sweep. It also needs a placement verb, and phrases like "mais reverb"
    // are left to mix.
    if (varreduraFeita_) return;
    if (!tem(t_, "\\b(poe|coloca|bota|adiciona|acrescenta|liga|usa|aplica|quero)\\b")) return;
    static const std::vector<std::pair<std::string, std::string>> palavras = {
        {"reverb", "reverb"},     {"reverberacao", "reverb"}, {"delay", "eco"},       {"eco", "eco"},
        {"distorcao", "satur"},   {"saturacao", "satur"},     {"saturador", "satur"}, {"drive", "satur"},
        {"overdrive", "satur"},   {"compressor", "comp"},     {"compressao", "comp"}, {"filtro", "filtro"},
        {"equalizador", "eq"},    {"eq", "eq"},               {"limitador", "limite"}, {"limiter", "limite"}};
    std::string tipo;
    for (const auto& [p, t] : palavras)
      if (temPalavra(t_, p) && !tem(t_, "\\b(mais|menos) " + p + "\\b")) {
        tipo = t;
        break;
      }
    if (tipo.empty()) return;
    auto fs = faixasCitadas();
    const TipoEfeito* te = tipoEfeito(tipo);
    // Without a clearly named track it asks where, suggesting the first project track or "Lead".
    if (fs.empty()) {
      duvida_ = "Em qual faixa vai o " + te->nome + "? Diga o nome, por exemplo \"põe um " + te->nome +
                " no " + (faixas_.empty() ? "Lead" : faixas_.front().nome) + "\".";
      return;
    }
    json ajustes = json::array();
    // Only reverb, echo and filter get starting settings; other effect types are sent with an
    // empty list.
    if (tipo == "reverb") ajustes.push_back({{"nome", "mix"}, {"valor", 0.35}});
    if (tipo == "eco") ajustes.push_back({{"nome", "mix"}, {"valor", 0.3}});
    if (tipo == "filtro" && tem(t_, "\\b(passa alta|passa-alta|tira o grave|sem grave)\\b"))
      ajustes.push_back({{"nome", "tipo"}, {"valor", "passa-alta"}});
    if (tipo == "filtro" && tem(t_, "\\b(abafad[oa]|escur[oa]|mais fechado)\\b"))
      ajustes.push_back({{"nome", "freq"}, {"valor", 1200}});
    for (auto* f : fs) {
      acoes_.push_back({{"tipo", "efeito"}, {"faixa", f->id.empty() ? f->nome : f->id}, {"efeito", tipo}, {"ajustes", ajustes}});
    }
    feitos_.push_back(te->nome + " em " + nomes(fs));
  }

  // Each rule that matches adds a step to one field of every cited track; panning is detected
  // separately.
  void mix() {
    struct Ajuste {
      std::string padrao, campo;
      double passo;
      const char* texto;
    };
    static const std::vector<Ajuste> regras = {
        {"\\b(mais alto|mais alta|aumenta o volume|sobe o volume|mais forte|mais volume|aumenta)\\b", "vol", 0.15, "mais alto"},
        {"\\b(mais baixo|mais baixa|mais baixinho|abaixa|diminui o volume|mais suave|menos volume|mais quieto)\\b", "vol", -0.15, "mais baixo"},
        {"\\bmais (reverb|reverberacao|ambiente)\\b", "rev", 0.2, "mais reverb"},
        {"\\bmenos (reverb|reverberacao|ambiente)\\b|\\bmais seco\\b", "rev", -0.2, "menos reverb"},
        {"\\bmais (eco|delay)\\b", "eco", 0.2, "mais eco"},
        {"\\bmenos (eco|delay)\\b", "eco", -0.2, "menos eco"},
        {"\\bmais (sidechain|bombando|pumping)\\b", "duck", 0.25, "mais sidechain"},
        {"\\bmenos (sidechain|pumping)\\b", "duck", -0.25, "menos sidechain"},
    };
    std::vector<std::pair<const Ajuste*, bool>> achados;
    for (const auto& r : regras)
      if (tem(t_, r.padrao)) achados.push_back({&r, true});
    std::string pan;
    if (tem(t_, "\\b(pra|para a|para|a) esquerda\\b")) pan = "esquerda";
    else if (tem(t_, "\\b(pra|para a|para|a) direita\\b")) pan = "direita";
    else if (tem(t_, "\\bno centro\\b|\\bcentraliza")) pan = "centro";
    if (achados.empty() && pan.empty()) return;
    auto fs = faixasCitadas();
    if (fs.empty()) {
      duvida_ = "Em qual faixa? Diga o nome dela" +
                (faixas_.empty() ? std::string(".") : ", por exemplo \"" + faixas_.front().nome + " mais alto\".");
      return;
    }
    // "muito mais" or "bem mais" doubles the step, and "um pouco" halves it.
    double fator = tem(t_, "\\b(muito|bem) mais\\b") ? 2 : tem(t_, "\\bum pouco\\b") ? 0.5 : 1;
    for (auto* f : fs) {
      json ajustes = json::array();
      std::vector<std::string> desc;
      for (auto [r, _] : achados) {
        double atual = r->campo == "vol" ? f->vol : r->campo == "rev" ? f->rev : r->campo == "eco" ? f->eco : f->duck;
        // Values are clamped to 0–1. Example: volume 0.8 with "muito mais alto" gives 0.8 + 0.3 =
        // 1.1, clamped to 1.
        ajustes.push_back({{"nome", r->campo}, {"valor", std::clamp(arred(atual + r->passo * fator), 0.0, 1.0)}});
        desc.push_back(r->texto);
      }
      if (!pan.empty()) {
        // Left and right pan to half, at ±0.5; the center resets to 0.
        double v = pan == "esquerda" ? -0.5 : pan == "direita" ? 0.5 : 0;
        ajustes.push_back({{"nome", "pan"}, {"valor", v}});
        desc.push_back(pan == "centro" ? "no centro" : "para a " + pan);
      }
      acoes_.push_back({{"tipo", "mix"}, {"faixa", f->id.empty() ? f->nome : f->id}, {"ajustes", ajustes}});
      feitos_.push_back(f->nome + " " + juntar(desc, ", "));
    }
  }

  // t_ is the normalized request; semVolume_ is the same text with volume phrases blanked; aspas_
  // is the raw quoted name.
  std::string t_;
  std::string semVolume_;
  std::string aspas_;
  // References the caller's project JSON, which must outlive this Pedido.
  const json& p_;
  double bpm_ = 120;
  int raiz_ = 9;
  std::string modo_ = "menor";
  int compassos_ = 32;
  std::vector<Secao> secoes_;
  // Starts as the project's tracks and grows with tracks queued during this request.
  std::vector<Faixa> faixas_;
  json acoes_ = json::array();
  std::vector<std::string> feitos_;
  std::string duvida_;
  bool faixaCriada_ = false;
  bool varreduraFeita_ = false;

 public:
  // Stores the text between the first two double quotes of the raw request, keeping accents and
  // case. It must run before responder for faixaNova to see it.
  void guardarAspas(const std::string& original) {
    auto a = original.find('"');
    if (a == std::string::npos) return;
    auto b = original.find('"', a + 1);
    if (b == std::string::npos) return;
    aspas_ = original.substr(a + 1, b - a - 1);
  }
};

class AssistenteDeRegras final : public Assistente {
 public:
  // A new Pedido per call, so no state carries over between requests.
  RespostaAssistente responder(const std::string& pedido, const json& projeto) override {
    Pedido p(pedido, projeto);
    p.guardarAspas(pedido);
    return p.responder();
  }
};

}  // namespace

// The returned assistant holds no state of its own.
std::unique_ptr<Assistente> assistenteDeRegras() { return std::make_unique<AssistenteDeRegras>(); }

}  // namespace velmo::servidor
