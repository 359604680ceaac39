// The command line: the option table, the argument readers and the checks
// that follow the option loop.
#include <cmath>
#include <cstdio>
#include <limits>

#include "data/data.hpp"
#include "driver/main.hpp"
#include "driver/main_curve.hpp"
#include "util/failure.hpp"
#include "util/util_parse.hpp"
#include "util/util_print.hpp"

namespace Main {

// Turns the argument words into the global settings record that the rest of the driver reads.
// parse_command_line resets the record, takes the last two words as model type and input file,
// lets read_opt run the words before them through the option table, and ends with check_settings.
// The type is decoded before the options because the -pa entry tests it. check_settings comes last
// because it fills in defaults and derived values and judges combinations, which needs every
// option in place. Failures through arg_error print the usage text first; direct calls of
// vorel::fail do not.
Settings settings;

// Callers rely on this not returning: read_opt, for one, dereferences its option pointer right
// after the null check that calls it.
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
  // Negative values may reach 2^31 and others 2^31 - 1, so -2147483648 is accepted while
  // 2147483648 is refused.
  const uint64_t limit = lit && lit->negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  if (!lit || lit->magnitude > limit) vorel::fail("int_of_string");
  // Held in 64 bits so that negating a magnitude of 2^31 does not overflow; the result then fits
  // an int.
  const int64_t v = static_cast<int64_t>(lit->magnitude);
  return static_cast<int>(lit->negative ? -v : v);
}

double float_of_arg(std::string_view text) { return Util::float_of_string(text); }

// Needs exactly three comma-separated integers. When it is called from the option table, the
// messages thrown here and in the other argument readers are not shown: read_opt catches them and
// prints the option's own message.
std::tuple<int, int, int> read_sspec(std::string_view text) {
  std::vector<std::string_view> f;
  Data::split_char(text, ',', f);
  if (f.size() != 3) vorel::fail("read_sspec");
  int burn = int_of_arg(f[0]);
  int num = int_of_arg(f[1]);
  int space = int_of_arg(f[2]);
  return {burn, num, space};
}

// Only the form is checked here, so "10,5" gives {10, 5} and "10" fails. Whether the two numbers
// make a usable curve is decided by curve_error in check_settings.
std::pair<int, int> read_cspec(std::string_view text) {
  std::vector<std::string_view> f;
  Data::split_char(text, ',', f);
  if (f.size() != 2) vorel::fail("read_cspec");
  int min = int_of_arg(f[0]);
  int step = int_of_arg(f[1]);
  return {min, step};
}

// The words may come in any order and may repeat; an unknown word fails the whole specification.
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

// Accepts d:linear, d:poly:param or d:rbf:param, followed by optional dist and class words. For
// example, 50:rbf:0.5:dist splits into four fields, giving d = 50, an Rbf kernel with parameter
// 0.5, and by_distance true from the one word left over.
KernelSpec read_kernelspec(std::string_view text) {
  std::vector<std::string_view> f;
  Data::split_char(text, ':', f);
  if (f.size() < 2) vorel::fail("read_kernelspec");
  KernelSpec ks;
  std::span<const std::string_view> rest(f);
  if (f[1] == "linear") {
    ks.kernel = Kernel{Kernel::Linear, 0.0};
    // A linear kernel has no parameter field, so the optional words start at index 2; for poly and
    // rbf they start at index 3.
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

// One row of the option table. Whether arg_message is null decides if read_opt consumes one word
// or two.
struct Option {
  std::string_view name;
  // Null for a flag; otherwise the message that replaces any failure to
  // convert the argument (empty: the argument is taken unchanged).
  const char* arg_message;
  // A plain function pointer, so the table's lambdas cannot capture anything and write to the
  // global settings instead.
  void (*apply)(const std::string& arg);
};

// Not null, so read_opt still takes the next word as the argument.
const char* const kTextArg = "";

// Rows that write the same field override each other, and the last one on the command line wins:
// -abffs, -bnsfs and -minfc share fsel, and -norm1 and -norm2 share norm.
const Option options[] = {
    {"-abffs", "-abffs expects an integer argument",
     [](const std::string& a) {
       settings.fsel = {FeatureSelection::ABFFS, int_of_arg(a)};
     }},
    {"-bitvec", nullptr, [](const std::string&) { settings.bitvec = true; }},
    {"-bnsfs", "-bnsfs expects an integer argument",
     [](const std::string& a) {
       settings.fsel = {FeatureSelection::BNS, int_of_arg(a)};
     }},
    {"-curve", "-curve expects and argument of the form 'min,step'",
     [](const std::string& a) { settings.curve = read_cspec(a); }},
    {"-dpp", "-dpp expects a float argument",
     [](const std::string& a) { settings.dpp = float_of_arg(a); }},
    {"-explicit", nullptr, [](const std::string&) { settings.implicit = false; }},
    {"-filespec", nullptr, [](const std::string&) { settings.filespec = true; }},
    {"-fvals", nullptr, [](const std::string&) { settings.bernoulli = false; }},
    {"-init", kTextArg, [](const std::string& a) { settings.init_file = a; }},
    {"-kernel", "-kernel expects an argument",
     [](const std::string& a) { settings.kernel = read_kernelspec(a); }},
    {"-lambda", "-lambda expects a float argument",
     [](const std::string& a) { settings.lambda = float_of_arg(a); }},
    {"-lastweight", nullptr, [](const std::string&) { settings.lastweight = true; }},
    {"-maxi", "-maxi expects an integer argument",
     [](const std::string& a) { settings.maxi = int_of_arg(a); }},
    {"-mean", kTextArg, [](const std::string& a) { settings.mean_file = a; }},
    {"-memory", "-memory expects an integer argument",
     [](const std::string& a) { settings.memory = int_of_arg(a); }},
    {"-minfc", "-minfc expects an integer argument",
     [](const std::string& a) {
       settings.fsel = {FeatureSelection::MinFC, int_of_arg(a)};
     }},
    {"-multilabel", nullptr, [](const std::string&) { settings.multilabel = true; }},
    {"-nc", nullptr, [](const std::string&) { settings.nc = true; }},
    {"-no-id", nullptr, [](const std::string&) { settings.no_id = true; }},
    {"-no-ood", nullptr, [](const std::string&) { settings.no_ood = true; }},
    {"-nobias", nullptr, [](const std::string&) { settings.bias = false; }},
    {"-norm1", nullptr, [](const std::string&) { settings.norm = 1; }},
    {"-norm2", nullptr, [](const std::string&) { settings.norm = 2; }},
    {"-online", nullptr, [](const std::string&) { settings.online = true; }},
    {"-pa", nullptr,
     [](const std::string&) {
       // Depends on parse_command_line having set model_type before the option loop. As a flag,
       // -pa is applied outside read_opt's try block, so this message gets out unchanged.
       if (settings.model_type != ModelType::Perceptron &&
           settings.model_type != ModelType::Multitron)
         arg_error("cannot use -pa except with perceptron or multitron");
       settings.pa = true;
     }},
    {"-predict", kTextArg, [](const std::string& a) { settings.predict_file = a; }},
    {"-quiet", nullptr, [](const std::string&) { settings.quiet = true; }},
    {"-repeat", "-repeat expects an integer argument",
     [](const std::string& a) { settings.repeat = int_of_arg(a); }},
    {"-sargs", kTextArg, [](const std::string& a) { settings.sargs = a; }},
    {"-sfile", kTextArg,
     [](const std::string& a) {
       // Sets two fields, so order matters: a -sforcef after -sfile replaces the forced-feature
       // file, while one before it is overwritten.
       settings.sfile = a;
       settings.sforcef = a;  // the sample files' words are forced features too
     }},
    {"-sforcef", kTextArg, [](const std::string& a) { settings.sforcef = a; }},
    {"-sprog", kTextArg, [](const std::string& a) { settings.sprog = a; }},
    {"-sspec", "-sspec expects an argument of the form 'burnin,numsamples,spacing'",
     [](const std::string& a) { settings.sspec = read_sspec(a); }},
    {"-tune", nullptr, [](const std::string&) { settings.tune = true; }},
};
// Adding or removing a row stops the build until this count is updated.
static_assert(std::size(options) == 34);

// Matches the whole word, dash included; abbreviations are not recognised, and null means unknown.
const Option* find_option(std::string_view word) {
  for (const auto& o : options)
    if (o.name == word) return &o;
  return nullptr;
}

const std::string no_arg;

}  // namespace

void read_opt(const std::vector<std::string>& words, int i) {
  // Stops before the model type and input file. With the words prog -maxi 5 binary data, argc is
  // 5, so the loop runs while i < 3: it handles -maxi at 1, moves to 3 and ends.
  while (i < settings.argc - 2) {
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
    // Anything thrown while converting or storing the argument ends as the option's own message,
    // so the table's setters need no error handling.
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

// The order of the checks matters: the default for maxi comes before its range test, and the
// switch from binary to multiclass comes before the -nc test but after the -multilabel test. Hence
// -explicit -nc binary passes, while -explicit -multilabel binary is refused.
void check_settings() {
  Settings& s = settings;
  // The value -1 means "use the default": 20 for perceptron and multitron, 100 for the rest.
  // Typing -maxi -1 therefore also selects the default, whereas 0 is refused on the next line.
  if (s.maxi == -1) s.maxi = is_online_type(s.model_type) ? 20 : 100;
  if (s.maxi < 1) arg_error("-maxi should be >= 1");
  if (s.memory < 2) arg_error("-memory should be >= 2");
  // A NaN precision would turn every objective into NaN and still "succeed".
  if (!(s.lambda >= 0)) arg_error("-lambda should be >= 0");
  if (!std::isfinite(s.lambda) || (s.kernel && !std::isfinite(s.kernel->kernel.param)))
    Util::note_non_finite_input();
  // A curve whose sizes never grow would train forever.
  if (s.curve) {
    // An empty string means the curve is acceptable; otherwise the text is the message to show.
    std::string err = curve_error(s.curve->first, s.curve->second);
    if (!err.empty()) arg_error(err);
  }
  if (s.multilabel && !is_multiclass_type(s.model_type))
    arg_error(
        "-multilabel should only be used for multiclass problems...for binary problems, use "
        "binomial optimization");
  if (s.bitvec && s.model_type != ModelType::Multitron)
    arg_error(
        "-bitvec should only be used for multitron problems...for binary problems, use binomial "
        "optimization");
  // Density training needs a source of samples, either a program or a file. Prediction does not,
  // so -predict lifts the demand.
  if (s.model_type == ModelType::Density && s.sprog.empty() && s.sfile.empty() && !s.predict_file)
    arg_error("need to specify -sprog for sampled problems");
  if (s.model_type != ModelType::Density && !s.sprog.empty())
    arg_error("spurious use of -sprog for non-sampled problem");
  if (s.model_type != ModelType::Density && !s.sfile.empty())
    arg_error("spurious use of -sfile for non-sampled problem");
  if (!s.sprog.empty() && !s.sfile.empty()) arg_error("only one of -sprog and -sfile allowed");
  if (!s.implicit && s.model_type == ModelType::Binomial)
    arg_error("cannot use -explicit with binomial optimization");
  if (!s.implicit && s.model_type == ModelType::Binary) {
    std::fputs(
        "Warning: it makes no sense to use -explicit with binary optimization\n"
        "         we will proceed as if you had said multiclass, but the output\n"
        "         will differ slightly from standard binary weights\n",
        stderr);
    // From here on the run is multiclass in every respect: run() dispatches on this value, and
    // model files are read with the multiclass reader.
    s.model_type = ModelType::Multiclass;
  }
  if (s.nc && s.multilabel) vorel::fail("cannot use both -nc and -multilabel");
  if (s.bitvec && s.multilabel) vorel::fail("cannot use both -bitvec and -multilabel");
  if (s.nc && s.bitvec) vorel::fail("cannot use both -nc and -bitvec");
  if (s.nc && !is_multiclass_type(s.model_type))
    vorel::fail("-nc must be used with multiclass or multitron optimization");
  // Derived after the loop so that only the final feature selection counts: with -abffs 10 -minfc
  // 3, fsel holds MinFC and abffs_batch stays empty. Training code tests abffs_batch, not fsel, to
  // choose the selection trainer.
  if (s.fsel.kind == FeatureSelection::ABFFS)
    s.abffs_batch = s.fsel.n;
  else
    s.abffs_batch.reset();
  if (s.abffs_batch && !s.implicit)
    arg_error("can only use abffs feature selection with implicit data");
  if (s.abffs_batch && s.model_type != ModelType::Multiclass)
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
  Settings& s = settings;
  // Clears whatever an earlier parse left behind; argc, set next, is what read_opt uses as its
  // bound.
  s = Settings{};
  s.argc = static_cast<int>(argv.size());
  // Three words are the minimum: program name, model type and input file. This also keeps the two
  // indexes counted from the end in range.
  if (s.argc < 3) arg_error("not enough arguments");
  const std::string& type_word = argv[s.argc - 2];
  const TypeName* t = nullptr;
  for (const auto& m : model_types)
    if (m.keyword == type_word) t = &m;
  if (!t) arg_error("'" + type_word + "' is not a valid optimization type");
  s.model_type = t->type;
  s.input_file = argv[s.argc - 1];
  // Starts at 1 to skip the program name. With only three words the loop body never runs and the
  // defaults go straight to check_settings.
  read_opt(argv, 1);
  check_settings();
}

}  // namespace Main
