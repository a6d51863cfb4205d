// Escrita do projeto em JSON direto para o texto, sem montar a árvore: é o que
// roda a cada marca de desfazer e a cada salvamento automático.
#include <charconv>
#include <cmath>
#include <type_traits>

#include "projeto/projeto.h"

namespace velmo {

namespace {

class Escritor {
 public:
  std::string s;

  void texto(const std::string& t) {
    s += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(t.data());
    size_t n = t.size();
    for (size_t i = 0; i < n;) {
      unsigned char c = p[i];
      if (c == '"' || c == '\\') {
        s += '\\';
        s += char(c);
        ++i;
      } else if (c < 0x20) {
        static const char* hex = "0123456789abcdef";
        switch (c) {
          case '\n': s += "\\n"; break;
          case '\r': s += "\\r"; break;
          case '\t': s += "\\t"; break;
          case '\b': s += "\\b"; break;
          case '\f': s += "\\f"; break;
          default: s += "\\u00"; s += hex[c >> 4]; s += hex[c & 15];
        }
        ++i;
      } else if (c < 0x80) {
        s += char(c);
        ++i;
      } else {
        // UTF-8 inválido vira U+FFFD: o arquivo precisa voltar a ser lido.
        size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
        if (ok) {
          s.append(reinterpret_cast<const char*>(p + i), len);
          i += len;
        } else {
          s += "\xEF\xBF\xBD";
          ++i;
        }
      }
    }
    s += '"';
  }

  void num(double v) {
    if (!std::isfinite(v)) v = 0;
    char buf[32];
    std::to_chars_result r;
    if (v == std::floor(v) && std::fabs(v) < 9.0e15)
      r = std::to_chars(buf, buf + sizeof buf, int64_t(v));
    else
      r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
  }
  void booleano(bool b) { s += b ? "true" : "false"; }

  // Abre um campo: vírgula quando não é o primeiro do objeto.
  void chave(const char* k) {
    if (!primeiro_) s += ',';
    primeiro_ = false;
    s += '"';
    s += k;
    s += "\":";
  }
  void chave(const std::string& k) {
    if (!primeiro_) s += ',';
    primeiro_ = false;
    texto(k);
    s += ':';
  }
  void abreObjeto() {
    s += '{';
    primeiro_ = true;
  }
  void fechaObjeto() {
    s += '}';
    primeiro_ = false;
  }
  void abreLista() {
    s += '[';
    primeiro_ = true;
  }
  void fechaLista() {
    s += ']';
    primeiro_ = false;
  }
  void item() {
    if (!primeiro_) s += ',';
    primeiro_ = false;
  }
  void extras(const Json& e) {
    if (!e.is_object()) return;
    for (auto it = e.begin(); it != e.end(); ++it) {
      chave(it.key());
      s += it.value().dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  }

  void campo(const char* k, const std::string& v) { chave(k), texto(v); }
  void campo(const char* k, double v) { chave(k), num(v); }
  void campo(const char* k, int v) { chave(k), num(v); }
  void campo(const char* k, bool v) { chave(k), booleano(v); }
  void campo(const char* k, const std::optional<double>& v) {
    if (v) campo(k, *v);
  }
  void campo(const char* k, const std::optional<std::string>& v) {
    if (v) campo(k, *v);
  }
  void campo(const char* k, const std::optional<bool>& v) {
    if (v) campo(k, *v);
  }
  // Os nomes dos conjuntos fechados são ASCII sem aspas: vão direto, sem escapar nem copiar.
  template <class E>
    requires std::is_enum_v<E>
  void campo(const char* k, E v) {
    chave(k);
    s += '"';
    s += nomeDe(v);
    s += '"';
  }
  template <class E>
    requires std::is_enum_v<E>
  void campo(const char* k, const std::optional<E>& v) {
    if (v) campo(k, *v);
  }

 private:
  bool primeiro_ = true;
};

void escrever(Escritor& w, const Nota& n) {
  w.abreObjeto();
  w.campo("p", n.p);
  w.campo("t", n.t);
  w.campo("d", n.d);
  w.campo("v", n.v);
  w.extras(n.extras);
  w.fechaObjeto();
}

void escrever(Escritor& w, const Padrao& pd) {
  w.abreObjeto();
  for (auto& [voz, arr] : pd.vozes) {
    w.chave(voz);
    w.abreLista();
    for (int v : arr) w.item(), w.num(v);
    w.fechaLista();
  }
  w.fechaObjeto();
}

void escrever(Escritor& w, const std::vector<Nota>& notas) {
  w.abreLista();
  for (auto& n : notas) w.item(), escrever(w, n);
  w.fechaLista();
}

void escrever(Escritor& w, const Clipe& c) {
  w.abreObjeto();
  w.campo("id", c.id);
  w.campo("ini", c.ini);
  w.campo("comp", c.comp);
  if (c.padrao) {
    w.chave("padrao");
    escrever(w, *c.padrao);
  }
  if (c.len) w.campo("len", *c.len);
  if (c.notas) {
    w.chave("notas");
    escrever(w, *c.notas);
  }
  w.campo("amostra", c.amostra);
  w.campo("bpmOrig", c.bpmOrig);
  w.campo("ajustar", c.ajustar);
  w.campo("warp", c.warp);
  w.campo("repetir", c.repetir);
  w.campo("offset", c.offset);
  w.campo("ganho", c.ganho);
  w.extras(c.extras);
  w.fechaObjeto();
}

void escrever(Escritor& w, const Som& s) {
  w.abreObjeto();
  w.campo("nome", s.nome);
  w.campo("papel", s.papel);
  w.campo("forma", s.forma);
  w.campo("pos", s.pos);
  w.campo("vozes", s.vozes);
  w.campo("det", s.det);
  w.campo("tom", s.tom);
  w.campo("corte", s.corte);
  w.campo("reso", s.reso);
  w.campo("env", s.env);
  w.campo("decai", s.decai);
  w.campo("swing", s.swing);
  if (s.amostras) {
    w.chave("amostras");
    w.abreObjeto();
    for (auto& [voz, id] : *s.amostras) w.campo(voz.c_str(), id);
    w.fechaObjeto();
  }
  if (s.amostra) {
    w.chave("amostra");
    if (*s.amostra)
      w.texto(**s.amostra);
    else
      w.s += "null";
  }
  w.campo("raiz", s.raiz);
  w.campo("transpor", s.transpor);
  w.campo("ini", s.ini);
  w.campo("fim", s.fim);
  w.campo("modo", s.modo);
  w.campo("repetir", s.repetir);
  w.campo("ataque", s.ataque);
  w.campo("solta", s.solta);
  w.campo("nivel", s.nivel);
  w.campo("sub", s.sub);
  w.campo("base", s.base);
  w.campo("preset", s.preset);
  w.extras(s.extras);
  w.fechaObjeto();
}

void escrever(Escritor& w, const Efeito& e) {
  w.abreObjeto();
  w.campo("id", e.id);
  w.campo("tipo", e.tipo);
  w.campo("liga", e.liga);
  w.chave("p");
  w.abreObjeto();
  for (auto& [k, v] : e.p) {
    w.chave(k);
    if (auto* d = std::get_if<double>(&v))
      w.num(*d);
    else
      w.texto(std::get<std::string>(v));
  }
  w.fechaObjeto();
  w.extras(e.extras);
  w.fechaObjeto();
}

void escrever(Escritor& w, const Faixa& f) {
  w.abreObjeto();
  w.campo("id", f.id);
  w.campo("tipo", f.tipo);
  w.campo("cor", f.cor);
  w.campo("nome", f.nome);
  w.campo("vol", f.vol);
  w.campo("pan", f.pan);
  w.campo("mudo", f.mudo);
  w.campo("solo", f.solo);
  w.campo("rev", f.rev);
  w.campo("eco", f.eco);
  w.campo("duck", f.duck);
  w.chave("clipes");
  w.abreLista();
  for (auto& c : f.clipes) w.item(), escrever(w, c);
  w.fechaLista();
  if (f.som) w.chave("som"), escrever(w, *f.som);
  if (f.efeitos) {
    w.chave("efeitos");
    w.abreLista();
    for (auto& e : *f.efeitos) w.item(), escrever(w, e);
    w.fechaLista();
  }
  if (f.autos) {
    w.chave("autos");
    w.abreObjeto();
    for (auto& [k, pts] : *f.autos) {
      w.chave(k);
      w.abreLista();
      for (auto& pt : pts) {
        w.item();
        w.s += '[';
        w.num(pt[0]);
        w.s += ',';
        w.num(pt[1]);
        w.s += ']';
      }
      w.fechaLista();
    }
    w.fechaObjeto();
  }
  w.campo("autoVer", f.autoVer);
  w.campo("autoAberta", f.autoAberta);
  if (f.vivo) {
    w.chave("vivo");
    w.abreLista();
    for (auto& c : *f.vivo) {
      w.item();
      if (c)
        escrever(w, *c);
      else
        w.s += "null";
    }
    w.fechaLista();
  }
  w.campo("armada", f.armada);
  w.campo("_ativa", f._ativa);
  w.extras(f.extras);
  w.fechaObjeto();
}

void escrever(Escritor& w, const Projeto& p) {
  w.abreObjeto();
  w.campo("versao", p.versao);
  w.campo("nome", p.nome);
  w.campo("bpm", p.bpm);
  w.chave("tom");
  w.abreObjeto();
  w.campo("raiz", p.tom.raiz);
  w.campo("modo", p.tom.modo);
  w.extras(p.tom.extras);
  w.fechaObjeto();
  w.campo("compassos", p.compassos);
  w.campo("mestre", p.mestre);
  w.chave("loop");
  w.abreObjeto();
  w.campo("ini", p.loop.ini);
  w.campo("fim", p.loop.fim);
  w.campo("ligado", p.loop.ligado);
  w.extras(p.loop.extras);
  w.fechaObjeto();
  w.chave("secoes");
  w.abreLista();
  for (auto& s : p.secoes) {
    w.item();
    w.abreObjeto();
    w.campo("nome", s.nome);
    w.campo("ini", s.ini);
    w.campo("comp", s.comp);
    w.extras(s.extras);
    w.fechaObjeto();
  }
  w.fechaLista();
  w.chave("faixas");
  w.abreLista();
  for (auto& f : p.faixas) w.item(), escrever(w, f);
  w.fechaLista();
  if (p.master) {
    w.chave("master");
    w.abreObjeto();
    w.campo("ligado", p.master->ligado);
    w.campo("modo", p.master->modo);
    w.extras(p.master->extras);
    w.fechaObjeto();
  }
  w.campo("nuvemId", p.nuvemId);
  w.extras(p.extras);
  w.fechaObjeto();
}

template <class T>
std::string serializar(const T& v, size_t reserva) {
  Escritor w;
  w.s.reserve(reserva);
  escrever(w, v);
  return std::move(w.s);
}

}  // namespace

Json numero(double v) {
  if (!std::isfinite(v)) return 0;
  if (v == std::floor(v) && std::fabs(v) < 9.0e15) return int64_t(v);
  return v;
}

std::string textoProjeto(const Projeto& p) { return serializar(p, 16384); }

std::string chaveClipe(const Clipe& c) {
  Escritor w;
  w.s.reserve(256);
  auto nulo = [&] { w.s += "null"; };
  w.abreLista();
  w.item(), w.num(c.comp);
  w.item(), c.len ? w.num(*c.len) : nulo();
  w.item(), c.padrao ? escrever(w, *c.padrao) : nulo();
  w.item(), c.notas ? escrever(w, *c.notas) : nulo();
  w.item(), c.amostra ? w.texto(*c.amostra) : nulo();
  w.item(), c.offset ? w.num(*c.offset) : nulo();
  w.item(), c.bpmOrig ? w.num(*c.bpmOrig) : nulo();
  w.fechaLista();
  return std::move(w.s);
}

Json paraJson(const Projeto& p) { return Json::parse(serializar(p, 16384)); }
Json paraJson(const Faixa& f) { return Json::parse(serializar(f, 4096)); }
Json paraJson(const Clipe& c) { return Json::parse(serializar(c, 1024)); }
Json paraJson(const Som& s) { return Json::parse(serializar(s, 512)); }

}  // namespace velmo
