/*
 * Checks the Python type-stub records that the bindings register and the default texts those
 * records carry. methods_of looks up the one methods record for a class identity, and the tests
 * index its methods and arguments by position. The StubDefaults tests show that some defaults need
 * the interpreter and some do not, that concurrent first reads start Python once and compute each
 * text once, and that python_default falls back to "..." when a value has no literal repr. The
 * StubRegistry tests check record order, the modules each type needs, and prepends from many
 * threads.
 */
#include <vornalt_torso_kinematics/bindings/stubs.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <vornalt_torso_kinematics/bindings/classes.hpp>

using namespace vornalt_torso_kinematics;  // NOLINT: the library's names, unqualified

namespace {

// The methods record registered for the class with `class_id`; fails the test if not one.
const stubs::PyMethodsInfo& methods_of(const void* class_id) {
  const stubs::PyMethodsInfo* found = nullptr;
  int count = 0;
  // Every record is scanned and counted, so a class registered twice fails the check as well as
  // one that is missing.
  for (const stubs::PyMethodsInfo* record : stubs::methods_registry.records()) {
    if (record->class_id == class_id) found = record, ++count;
  }
  EXPECT_EQ(count, 1);
  return *found;
}

// The modules a type operation's result names, as plain strings.
std::set<std::string> modules(stubs::TypeOperation type) {
  std::set<std::string> names;
  for (const stubs::ModuleRef& module : type().import) names.insert(module.name);
  return names;
}

// A Python object made by evaluating `expression` (null with an error set if that fails).
PyObject* eval(const char* expression) {
  // A fresh dictionary serves as both globals and locals, so the expression sees no names from
  // earlier evaluations.
  PyObject* globals = PyDict_New();
  if (globals == nullptr) return nullptr;
  PyObject* value = PyRun_String(expression, Py_eval_input, globals, globals);
  // PyRun_String returns its own reference to the value, so the dictionary can be released here.
  Py_DECREF(globals);
  return value;
}

// Runs `work` on `count` threads at once.
template <typename Work>
void on_threads(int count, Work work) {
  std::vector<std::thread> threads;
  // Each thread receives its index as the argument, which callers use to pick their own output
  // slots.
  for (int i = 0; i < count; ++i) threads.emplace_back(work, i);
  for (std::thread& thread : threads) thread.join();
}

// Runs first in the program: under ctest every test has a process of its own.
TEST(StubDefaults, NoneIsTextWithoutStartingTheInterpreter) {
  // The test only means something if the interpreter is not already running in this process.
  if (Py_IsInitialized()) GTEST_SKIP() << "an earlier test started the interpreter";
  // Entry 6 is ik_from_direction, and its argument 1 is `near`, whose default text is read here.
  const auto& near = methods_of(&bindings::arm_spec).methods[6].args[1];
  EXPECT_EQ(near.signature.default_text->text(), "None");
  EXPECT_FALSE(Py_IsInitialized());
}

TEST(StubDefaults, ConcurrentFirstRequestsStartTheInterpreterOnce) {
  const auto& constructor = methods_of(&bindings::arm_spec).methods[0];
  // Each thread owns three slots; for example, thread 2 writes texts[6], texts[7] and texts[8].
  std::vector<std::string> texts(3 * 6);
  on_threads(6, [&](int t) {
    for (int k = 0; k < 3; ++k)
      texts[3 * t + k] = constructor.args[k].signature.default_text->text();
  });
  for (int t = 0; t < 6; ++t) {
    EXPECT_EQ(texts[3 * t], "0.7");
    EXPECT_EQ(texts[3 * t + 1], "0.5");
    EXPECT_EQ(texts[3 * t + 2], "False");
  }
  // These defaults needed Python, so after the reads the interpreter must be running.
  EXPECT_TRUE(Py_IsInitialized());
}

TEST(StubDefaults, ReprOnlyForLiteralsOfBuiltinTypes) {
  struct Case {
    PyObject* (*make)();
    const char* text;
  };
  const Case cases[] = {
      {[] { return eval("0.7"); }, "0.7"},
      {[] { return eval("-0.0"); }, "-0.0"},
      {[] { return eval("1e300"); }, "1e+300"},
      {[] { return eval("True"); }, "True"},
      {[] { return eval("None"); }, "None"},
      {[] { return eval("\"it's\""); }, "\"it's\""},
      {[] { return eval("(1, 'x')"); }, "(1, 'x')"},
      {[] { return eval("float('inf')"); }, "..."},  // repr is a name
      {[] { return eval("object()"); }, "..."},      // repr is no expression
      {[] { return eval("10 ** 5000"); }, "..."},    // repr raises
      {[] { return eval("1 / 0"); }, "..."},         // no value at all
      {[] { return eval("type('Metres', (float,), {'__module__': 'units'})(0.5)"); }, "..."},
  };
  // Each case passes the factory itself, not its value, so python_default decides when the Python
  // object is made.
  for (const Case& c : cases) EXPECT_EQ(stubs::python_default(c.make), c.text) << c.text;

  // A caller's pending error survives, and no error of the computation is left behind.
  const PyGILState_STATE gil = PyGILState_Ensure();
  PyErr_SetString(PyExc_KeyError, "pending");
  EXPECT_EQ(stubs::python_default([] { return eval("1 / 0"); }), "...");
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_KeyError));
  PyErr_Clear();
  PyGILState_Release(gil);
}

TEST(StubDefaults, ComputedOnceUnderConcurrentFirstRequests) {
  static std::atomic<int> computed{0};
  // The counter records how many times the factory ran. With eight concurrent first reads, a count
  // above 1 means the text was computed more than once.
  static stubs::DefaultText text{[] { return std::to_string(++computed); }};
  std::vector<std::string> seen(8);
  on_threads(8, [&](int t) { seen[t] = text.text(); });
  EXPECT_EQ(computed.load(), 1);
  for (const std::string& s : seen) EXPECT_EQ(s, "1");
}

TEST(StubRegistry, ListsTheNeckClassBeforeTheArmClass) {
  const auto classes = stubs::class_registry.records();
  // ASSERT stops the test here, so the loop below never indexes past the end.
  ASSERT_EQ(classes.size(), 2u);
  const struct {
    const char* name;
    const void* id;
  } expected[] = {{"VornaltNeckKinematics", &bindings::neck_spec},
                  {"VornaltArmKinematics", &bindings::arm_spec}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(classes[i]->python_name, expected[i].name);
    EXPECT_EQ(classes[i]->class_id, expected[i].id);
    EXPECT_EQ(classes[i]->module, std::optional<std::string_view>("vornalt_torso_kinematics"));
    EXPECT_EQ(classes[i]->doc, "");
    EXPECT_TRUE(classes[i]->getters.empty() && classes[i]->setters.empty());
  }
  const auto methods = stubs::methods_registry.records();
  // The methods records must come in the same order as the class records: neck first, then arm.
  ASSERT_EQ(methods.size(), 2u);
  EXPECT_EQ(methods[0]->class_id, &bindings::neck_spec);
  EXPECT_EQ(methods[1]->class_id, &bindings::arm_spec);
}

TEST(StubRegistry, ModulesEachTypeNeeds) {
  const auto& arm = methods_of(&bindings::arm_spec).methods;
  const auto& neck = methods_of(&bindings::neck_spec).methods;
  const std::set<std::string> builtins = {"builtins"};
  const std::set<std::string> typing = {"builtins", "typing"};
  const std::set<std::string> own = {"vornalt_torso_kinematics"};
  const struct {
    const char* what;
    stubs::TypeOperation type;
    std::set<std::string> modules;
  } cases[] = {
      {"arm fk returns", arm[4].return_type, builtins},
      {"neck ik returns", neck[2].return_type, builtins},
      {"ik_from_direction returns", arm[6].return_type, builtins},
      {"near", arm[6].args[1].type, typing},
      {"v3", arm[6].args[0].type, typing},
      {"r_target", arm[5].args[0].type, typing},
      {"json", arm[3].args[0].type, builtins},
      {"arm __new__ returns", arm[0].return_type, own},
      {"neck __new__ returns", neck[0].return_type, own},
  };
  for (const auto& c : cases) EXPECT_EQ(modules(c.type), c.modules) << c.what;
}

TEST(StubRegistry, ConcurrentPrependsKeepEveryEntryOnce) {
  // Static storage keeps the registry and its entries alive beyond the threads that fill them.
  static stubs::Registry<int> registry;
  static stubs::Registered<int> entries[64];
  on_threads(8, [](int t) {
    for (int k = 0; k < 8; ++k) {
      // The values 8*t+k cover 0 to 63 once each, so any lost or repeated prepend shows up in the
      // counts below.
      entries[8 * t + k].record = 8 * t + k;
      registry.prepend(entries[8 * t + k]);
    }
  });
  std::multiset<int> seen;
  for (const int* record : registry.records()) seen.insert(*record);
  ASSERT_EQ(seen.size(), 64u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(seen.count(i), 1u) << i;
}

}  // namespace
