#include <cstdio>
#include <limits>

#include "data/data.hpp"
#include "data/failure.hpp"
#include "data/util_parse.hpp"
#include "driver/main.hpp"
#include "driver/main_curve.hpp"

namespace Main {

int argc = 0;
bool filespec;
bool nc;
bool bernoulli;
bool implicit;
int maxi;
double dpp;
int memory;
double lambda;
std::optional<std::string> predict_file;
std::optional<std::string> mean_file;
bool quiet;
bool bias;
std::optional<std::string> init_file;
std::string sprog;
FeatureSelection fsel;
std::string sfile;
std::string sargs;
std::tuple<int, int, int> sspec;
std::string sforcef;
std::optional<std::pair<int, int>> curve;
bool no_id;
bool no_ood;
int repeat;
bool lastweight;
bool multilabel;
bool bitvec;
bool online;
bool pa;
int norm;
std::optional<KernelSpec> kernel;
bool tune;
ModelType model_type;
std::string input_file;
std::optional<int> abffs_batch;

void reset_settings() {
  filespec = false;
  nc = false;
  bernoulli = true;
  implicit = true;
  maxi = -1;
  dpp = -99999.0;
  memory = 5;
  lambda = 1.0;
  predict_file.reset();
  mean_file.reset();
  quiet = false;
  bias = true;
  init_file.reset();
  sprog.clear();
  fsel = FeatureSelection{};
  sfile.clear();
  sargs.clear();
  sspec = {100, 500, 50};
  sforcef.clear();
  curve.reset();
  no_id = false;
  no_ood = false;
  repeat = 1;
  lastweight = false;
  multilabel = false;
  bitvec = false;
  online = false;
  pa = false;
  norm = 0;
  kernel.reset();
  tune = false;
  model_type = ModelType::Binary;
  input_file.clear();
  abffs_batch.reset();
}

// The settings hold their initial values before any command line is read.
namespace {
const bool settings_initialised = (reset_settings(), true);
}

void arg_error(const std::string& message) {
  std::fwrite(usage.data(), 1, usage.size(), stderr);
  std::fputc('\n', stderr);
  vorel::fail("Error: " + message);
}

// ---- conversions ----

// The integer syntax of data files, but the value must fit an int as
// written: a large prefixed value does not wrap round to a small one.
int int_of_arg(std::string_view t) {
  auto lit = Util::parse_int_literal(t);
  const uint64_t limit = lit && lit->negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  if (!lit || lit->magnitude > limit) vorel::fail("int_of_string");
  const int64_t v = static_cast<int64_t>(lit->magnitude);
  return static_cast<int>(lit->negative ? -v : v);
}

double float_of_arg(std::string_view text) { return Util::float_of_string(text); }

std::tuple<int, int, int> read_sspec(std::string_view text) {
  std::vector<std::string_view> f;
  Data::split_char(text, ',', f);
  if (f.size() != 3) vorel::fail("read_sspec");
  int burn = int_of_arg(f[0]);
  int num = int_of_arg(f[1]);
  int space = int_of_arg(f[2]);
  return {burn, num, space};
}

std::pair<int, int> read_cspec(std::string_view text) {
  std::vector<std::string_view> f;
  Data::split_char(text, ',', f);
  if (f.size() != 2) vorel::fail("read_cspec");
  int min = int_of_arg(f[0]);
  int step = int_of_arg(f[1]);
  return {min, step};
}

std::pair<bool, bool> parse_kernel_rest(std::pair<bool, bool> flags,
                                        std::span<const std::string_view> words) {
  for (auto w : words) {
    if (w == "dist")
      flags.first = true;
    else if (w == "class")
      flags.second = true;
    else
      vorel::fail("parse_kernel_rest");
  }
  return flags;
}

KernelSpec read_kernelspec(std::string_view text) {
  std::vector<std::string_view> f;
  Data::split_char(text, ':', f);
  if (f.size() < 2) vorel::fail("read_kernelspec");
  KernelSpec ks;
  std::span<const std::string_view> rest(f);
  if (f[1] == "linear") {
    ks.kernel = Kernel{Kernel::Linear, 0.0};
    rest = rest.subspan(2);
  } else if (f[1] == "poly" || f[1] == "rbf") {
    if (f.size() < 3) vorel::fail("read_kernelspec");
    ks.kernel = Kernel{f[1] == "poly" ? Kernel::Poly : Kernel::Rbf, float_of_arg(f[2])};
    rest = rest.subspan(3);
  } else {
    vorel::fail("read_kernelspec");
  }
  auto [by_distance, by_class] = parse_kernel_rest({false, false}, rest);
  ks.d = int_of_arg(f[0]);
  ks.by_distance = by_distance;
  ks.by_class = by_class;
  return ks;
}

// ---- the option loop ----

namespace {

struct Option {
  std::string_view name;
  // Null for a flag; otherwise the message that replaces any failure to
  // convert the argument (empty: the argument is taken unchanged).
  const char* arg_message;
  void (*apply)(const std::string& arg);
};

const char* const kTextArg = "";

const Option options[] = {
    {"-abffs", "-abffs expects an integer argument",
     [](const std::string& a) { fsel = {FeatureSelection::ABFFS, int_of_arg(a)}; }},
    {"-bitvec", nullptr, [](const std::string&) { bitvec = true; }},
    {"-bnsfs", "-bnsfs expects an integer argument",
     [](const std::string& a) { fsel = {FeatureSelection::BNS, int_of_arg(a)}; }},
    {"-curve", "-curve expects and argument of the form 'min,step'",
     [](const std::string& a) { curve = read_cspec(a); }},
    {"-dpp", "-dpp expects a float argument", [](const std::string& a) { dpp = float_of_arg(a); }},
    {"-explicit", nullptr, [](const std::string&) { implicit = false; }},
    {"-filespec", nullptr, [](const std::string&) { filespec = true; }},
    {"-fvals", nullptr, [](const std::string&) { bernoulli = false; }},
    {"-init", kTextArg, [](const std::string& a) { init_file = a; }},
    {"-kernel", "-kernel expects an argument",
     [](const std::string& a) { kernel = read_kernelspec(a); }},
    {"-lambda", "-lambda expects a float argument",
     [](const std::string& a) { lambda = float_of_arg(a); }},
    {"-lastweight", nullptr, [](const std::string&) { lastweight = true; }},
    {"-maxi", "-maxi expects an integer argument", [](const std::string& a) { maxi = int_of_arg(a); }},
    {"-mean", kTextArg, [](const std::string& a) { mean_file = a; }},
    {"-memory", "-memory expects an integer argument",
     [](const std::string& a) { memory = int_of_arg(a); }},
    {"-minfc", "-minfc expects an integer argument",
     [](const std::string& a) { fsel = {FeatureSelection::MinFC, int_of_arg(a)}; }},
    {"-multilabel", nullptr, [](const std::string&) { multilabel = true; }},
    {"-nc", nullptr, [](const std::string&) { nc = true; }},
    {"-no-id", nullptr, [](const std::string&) { no_id = true; }},
    {"-no-ood", nullptr, [](const std::string&) { no_ood = true; }},
    {"-nobias", nullptr, [](const std::string&) { bias = false; }},
    {"-norm1", nullptr, [](const std::string&) { norm = 1; }},
    {"-norm2", nullptr, [](const std::string&) { norm = 2; }},
    {"-online", nullptr, [](const std::string&) { online = true; }},
    {"-pa", nullptr,
     [](const std::string&) {
       if (model_type != ModelType::Perceptron && model_type != ModelType::Multitron)
         arg_error("cannot use -pa except with perceptron or multitron");
       pa = true;
     }},
    {"-predict", kTextArg, [](const std::string& a) { predict_file = a; }},
    {"-quiet", nullptr, [](const std::string&) { quiet = true; }},
    {"-repeat", "-repeat expects an integer argument",
     [](const std::string& a) { repeat = int_of_arg(a); }},
    {"-sargs", kTextArg, [](const std::string& a) { sargs = a; }},
    {"-sfile", kTextArg,
     [](const std::string& a) {
       sfile = a;
       sforcef = a;  // the sample files' words are forced features too
     }},
    {"-sforcef", kTextArg, [](const std::string& a) { sforcef = a; }},
    {"-sprog", kTextArg, [](const std::string& a) { sprog = a; }},
    {"-sspec", "-sspec expects an argument of the form 'burnin,numsamples,spacing'",
     [](const std::string& a) { sspec = read_sspec(a); }},
    {"-tune", nullptr, [](const std::string&) { tune = true; }},
};
static_assert(std::size(options) == 34);

const Option* find_option(std::string_view word) {
  for (const auto& o : options)
    if (o.name == word) return &o;
  return nullptr;
}

const std::string no_arg;

}  // namespace

void read_opt(const std::vector<std::string>& words, int i) {
  while (i < argc - 2) {
    const std::string& word = words[i];
    const Option* o = find_option(word);
    if (!o) arg_error("unknown option: '" + word + "'");
    if (!o->arg_message) {
      o->apply(no_arg);
      i += 1;
      continue;
    }
    // The argument may be the model-type word itself; the last two words
    // are never taken as options.
    const std::string& arg = words[i + 1];
    bool ok = true;
    try {
      o->apply(arg);
    } catch (...) {
      ok = false;
    }
    if (!ok) arg_error(o->arg_message);
    i += 2;
  }
}

// ---- the checks after the option loop ----

namespace {

bool is_online_type(ModelType t) { return t == ModelType::Perceptron || t == ModelType::Multitron; }
bool is_multiclass_type(ModelType t) {
  return t == ModelType::Multiclass || t == ModelType::Multitron;
}

void check_settings() {
  if (maxi == -1) maxi = is_online_type(model_type) ? 20 : 100;
  if (maxi < 1) arg_error("-maxi should be >= 1");
  if (memory < 2) arg_error("-memory should be >= 2");
  // A NaN precision would turn every objective into NaN and still "succeed".
  if (!(lambda >= 0)) arg_error("-lambda should be >= 0");
  // A curve whose sizes never grow would train forever.
  if (curve) {
    std::string err = curve_error(curve->first, curve->second);
    if (!err.empty()) arg_error(err);
  }
  if (multilabel && !is_multiclass_type(model_type))
    arg_error(
        "-multilabel should only be used for multiclass problems...for binary problems, use "
        "binomial optimization");
  if (bitvec && model_type != ModelType::Multitron)
    arg_error(
        "-bitvec should only be used for multitron problems...for binary problems, use binomial "
        "optimization");
  if (model_type == ModelType::Density && sprog.empty() && sfile.empty() && !predict_file)
    arg_error("need to specify -sprog for sampled problems");
  if (model_type != ModelType::Density && !sprog.empty())
    arg_error("spurious use of -sprog for non-sampled problem");
  if (model_type != ModelType::Density && !sfile.empty())
    arg_error("spurious use of -sfile for non-sampled problem");
  if (!sprog.empty() && !sfile.empty()) arg_error("only one of -sprog and -sfile allowed");
  if (!implicit && model_type == ModelType::Binomial)
    arg_error("cannot use -explicit with binomial optimization");
  if (!implicit && model_type == ModelType::Binary) {
    std::fputs(
        "Warning: it makes no sense to use -explicit with binary optimization\n"
        "         we will proceed as if you had said multiclass, but the output\n"
        "         will differ slightly from standard binary weights\n",
        stderr);
    model_type = ModelType::Multiclass;
  }
  if (nc && multilabel) vorel::fail("cannot use both -nc and -multilabel");
  if (bitvec && multilabel) vorel::fail("cannot use both -bitvec and -multilabel");
  if (nc && bitvec) vorel::fail("cannot use both -nc and -bitvec");
  if (nc && !is_multiclass_type(model_type))
    vorel::fail("-nc must be used with multiclass or multitron optimization");
  if (fsel.kind == FeatureSelection::ABFFS)
    abffs_batch = fsel.n;
  else
    abffs_batch.reset();
  if (abffs_batch && !implicit) arg_error("can only use abffs feature selection with implicit data");
  if (abffs_batch && model_type != ModelType::Multiclass)
    arg_error("can only use abffs feature selection with multiclass problems");
}

struct TypeName {
  std::string_view keyword;
  ModelType type;
};
constexpr TypeName model_types[] = {
    {"binary", ModelType::Binary},         {"binomial", ModelType::Binomial},
    {"multiclass", ModelType::Multiclass}, {"density", ModelType::Density},
    {"perceptron", ModelType::Perceptron}, {"multitron", ModelType::Multitron},
};

}  // namespace

void parse_command_line(const std::vector<std::string>& argv) {
  argc = static_cast<int>(argv.size());
  if (argc < 3) arg_error("not enough arguments");
  reset_settings();
  const std::string& type_word = argv[argc - 2];
  const TypeName* t = nullptr;
  for (const auto& m : model_types)
    if (m.keyword == type_word) t = &m;
  if (!t) arg_error("'" + type_word + "' is not a valid optimization type");
  model_type = t->type;
  input_file = argv[argc - 1];
  read_opt(argv, 1);
  check_settings();
}

}  // namespace Main
