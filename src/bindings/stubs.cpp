// The type-stub registries, the text of parameter defaults and of type expressions, and the
// registration of both classes' records while the shared object is loaded.

#include <vornalt_torso_kinematics/bindings/stubs.hpp>

#include <initializer_list>
#include <new>
#include <string>

#include <vornalt_torso_kinematics/bindings/classes.hpp>
#include <vornalt_torso_kinematics/bindings/names.hpp>
#include <vornalt_torso_kinematics/bindings/owned.hpp>

namespace vornalt_torso_kinematics::stubs {

constinit Registry<PyClassInfo> class_registry;
constinit Registry<PyMethodsInfo> methods_registry;

/* ---------------------------------------------------------------------------------------- */
/* Defaults                                                                                  */

// A mutex rather than std::call_once, whose pthread_once would tie the module to glibc 2.34.
const std::string& DefaultText::text() {
  if (!computed_.load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> lock(computing_);
    if (!computed_.load(std::memory_order_relaxed)) {
      text_ = compute_();
      computed_.store(true, std::memory_order_release);
    }
  }
  return text_;
}

namespace {

// Starts the interpreter unless someone has, then frees its lock for PyGILState_Ensure.
void ensure_interpreter() {
  static const bool started = [] {
    if (Py_IsInitialized()) return false;
    Py_InitializeEx(0);  // the host keeps its own signal handlers
    PyEval_SaveThread();
    return true;
  }();
  static_cast<void>(started);
}

// Whether `text` compiles as an expression that refers to no name: 0.7, -0.0, False, None,
// (1, 'a'), but not inf or <object object at 0x...>. Leaves any error it causes pending.
bool names_nothing(const char* text) {
  const bindings::Owned code(Py_CompileString(text, "<default>", Py_eval_input));
  if (!code) return false;
  const bindings::Owned names(PyObject_GetAttrString(code.get(), "co_names"));
  return names && PyTuple_Check(names.get()) && PyTuple_GET_SIZE(names.get()) == 0;
}

// The repr of the value that `make` creates when it is of a builtin type and an expression
// that refers to no name, else "..."; errors are left pending.
std::string builtin_repr(PyObject* (*make)()) {
  const bindings::Owned value(make());
  if (!value) return "...";
  const bindings::Owned module(PyType_GetModuleName(Py_TYPE(value.get())));
  if (!module || !PyUnicode_Check(module.get()) ||
      PyUnicode_CompareWithASCIIString(module.get(), "builtins") != 0) {
    return "...";
  }
  const bindings::Owned repr(PyObject_Repr(value.get()));
  const char* utf8 = repr ? PyUnicode_AsUTF8(repr.get()) : nullptr;
  return utf8 != nullptr && names_nothing(utf8) ? utf8 : "...";
}

}  // namespace

std::string literal_repr(PyObject* (*make)()) {
  PyObject* pending = PyErr_GetRaisedException();
  std::string text;
  try {
    text = builtin_repr(make);
  } catch (const std::bad_alloc&) {
    text = "...";  // short enough to need no allocation
  }
  PyErr_Clear();  // whatever failed only makes the text "..."
  PyErr_SetRaisedException(pending);
  return text;
}

std::string python_default(PyObject* (*make)()) {
  ensure_interpreter();
  const PyGILState_STATE gil = PyGILState_Ensure();
  std::string text = literal_repr(make);
  PyGILState_Release(gil);
  return text;
}

/* ---------------------------------------------------------------------------------------- */
/* Type expressions                                                                          */

TypeInfo builtin(const char* name) {
  return {std::string("builtins.") + name, {{"builtins"}}};
}

TypeInfo generic(const char* head, std::initializer_list<TypeInfo> elements, const char* module) {
  TypeInfo out{std::string(head) + "[", {}};
  const char* separator = "";
  for (const TypeInfo& element : elements) {
    out.name += separator;
    out.name += element.name;
    out.import.insert(element.import.begin(), element.import.end());
    separator = ", ";
  }
  out.name += "]";
  if (module != nullptr) out.import.insert({module});
  return out;
}

TypeInfo module_class(const char* name) {
  return {name, {{TORSO_MODULE_NAME}}};
}

namespace {

/* ---------------------------------------------------------------------------------------- */
/* Registration                                                                              */

// Links one entry into its registry while the shared object is loaded.
struct Registration {
  template <typename Record>
  Registration(Registry<Record>& registry, Registered<Record>& entry) noexcept {
    registry.prepend(entry);
  }
};

// Initialisers of one translation unit run in the order of definition.
// The entries are constant-initialised, so they are complete before any of these runs.
const Registration arm_methods_registration{methods_registry, bindings::arm_methods_entry};
const Registration arm_class_registration{class_registry, bindings::arm_class_entry};
const Registration neck_methods_registration{methods_registry, bindings::neck_methods_entry};
const Registration neck_class_registration{class_registry, bindings::neck_class_entry};

}  // namespace
}  // namespace vornalt_torso_kinematics::stubs
