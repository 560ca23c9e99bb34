// Methods declared once. A method is a struct with a `declared` Declaration (its name, kind,
// parameter names, the failure it maps and its docstring body), optionally `defaults` (a tuple
// of the trailing parameters' defaults), and a static `run`: the method's own code, which
// takes the receiver's state (instance methods only) and the converted arguments, and returns
// the result as a plain value. From that struct come its entry point (binding, the converter of
// each argument chosen by the argument's C++ type, the call, the result's converter), its
// method-table entry with its text signature, and its type-stub record. PublishedClass makes
// a class object and its stub records from a constructor and a list of methods.
#pragma once

#include <array>
#include <cstddef>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <vornalt_torso_kinematics/bindings/frame.hpp>
#include <vornalt_torso_kinematics/bindings/names.hpp>
#include <vornalt_torso_kinematics/bindings/stubs.hpp>
#include <vornalt_torso_kinematics/bindings/values.hpp>

namespace vornalt_torso_kinematics::bindings {

using stubs::MethodKind;

// What a body's empty result raises: `*type` with `message`; with no message, the body has
// raised its own exception. A method with no failure returns a plain value. (Flags rather than
// null pointers tell the cases apart: the address of an interpreter's global is no constant
// that every build can compare.)
struct Failure {
  constexpr Failure() = default;
  constexpr explicit Failure(PyObject* const* type) : type(type), maps(true) {}
  constexpr Failure(PyObject* const* type, const char* message)
      : type(type), message(message), maps(true), has_message(true) {}

  PyObject* const* type = nullptr;
  const char* message = nullptr;
  bool maps = false;
  bool has_message = false;
};

struct Declaration {
  const char* name;  // "__new__" for a constructor
  MethodKind kind;
  std::array<const char*, kMaxParameters> parameters{};  // in order; the rest null
  Failure failure{};
  const char* doc = "";  // the docstring body, after the text signature
};

// The names that a class is known by: bare, as messages and stubs name it, and with its module.
template <const char* Bare, const char* Qualified>
struct ClassNames {
  static constexpr const char* name = Bare;
  static constexpr const char* qualified = Qualified;
};

/* ---------------------------------------------------------------------------------------- */
/* What a declaration implies                                                                */

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <typename Function>
struct BodyOf;

template <typename R, typename... A>
struct BodyOf<R (*)(A...)> {
  using Result = R;
  using Arguments = std::tuple<std::remove_cvref_t<A>...>;
};

template <typename M>
struct Method {
  static constexpr const Declaration& declared = M::declared;
  using Body = BodyOf<decltype(&M::run)>;
  using Result = typename Body::Result;
  static constexpr bool instance = declared.kind == MethodKind::instance_method;
  static constexpr std::size_t first = instance ? 1 : 0;  // the receiver's state comes first
  static constexpr std::size_t arity = std::tuple_size_v<typename Body::Arguments> - first;

  template <std::size_t I>
  using Parameter = std::tuple_element_t<I + first, typename Body::Arguments>;
  using State = std::tuple_element_t<
      0, std::conditional_t<instance, typename Body::Arguments, std::tuple<Result>>>;

  static constexpr auto defaults() {
    if constexpr (requires { M::defaults; }) {
      return M::defaults;
    } else {
      return std::tuple<>{};
    }
  }
  static constexpr std::size_t required = arity - std::tuple_size_v<decltype(defaults())>;

  // The value of parameter I >= required when the caller gives none.
  template <std::size_t I>
  static constexpr auto default_value() {
    return std::get<I - required>(defaults());
  }

  static consteval bool well_formed() {
    for (std::size_t i = 0; i < kMaxParameters; ++i) {
      if ((declared.parameters[i] != nullptr) != (i < arity)) return false;
    }
    if (declared.kind == MethodKind::constructor) return !declared.failure.maps;
    return is_optional<Result> == declared.failure.maps;
  }
  static_assert(well_formed(), "one name per parameter; an optional result exactly with a failure");
};

template <typename Names, typename M>
inline constexpr Signature kSignature{Names::name, M::declared.name,
                                      std::span(M::declared.parameters.data(), Method<M>::arity),
                                      Method<M>::required};

/* ---------------------------------------------------------------------------------------- */
/* The call                                                                                  */

// An argument's storage, left unset until its converter or its default fills it.
template <typename T>
struct Unset {
  Unset() {}  // NOLINT: deliberately leaves `value` uninitialised
  T value;
};

// Converts the argument of parameter I into `out`; its default when the caller gave none. A
// converter's TypeError is renamed after the parameter.
template <typename M, std::size_t I, typename T>
[[gnu::always_inline]] inline bool take_argument(const Slots& slots, T* out) {
  PyObject* argument = slots[I];
  if constexpr (I >= Method<M>::required) {
    if (argument == nullptr) {
      *out = Method<M>::template default_value<I>();
      return true;
    }
  }
  if (Value<T>::from(argument, out)) return true;
  name_argument_error(M::declared.parameters[I]);
  return false;
}

// A body's result as a new object, or the declared failure for an empty one.
template <typename M, typename R>
[[gnu::always_inline]] inline PyObject* result_of(const R& outcome) {
  constexpr Failure failure = M::declared.failure;
  if constexpr (!failure.maps) {
    return Value<R>::to(outcome);
  } else {
    if (outcome) return Value<typename R::value_type>::to(*outcome);
    if constexpr (failure.has_message) return raise_message(*failure.type, failure.message);
    return nullptr;
  }
}

// The entry points of method M of the class named by Names: each binds the arguments, takes
// the receiver of an instance method, converts every argument in order, runs the body and
// converts its result, and lets no C++ exception out. I... are the parameters' indices.
template <typename Names, typename M, typename = std::make_index_sequence<Method<M>::arity>>
struct Entry;

template <typename Names, typename M, std::size_t... I>
struct Entry<Names, M, std::index_sequence<I...>> {
  using Info = Method<M>;
  using Arguments = std::tuple<Unset<typename Info::template Parameter<I>>...>;

  // Takes the receiver of an instance method; true at once for any other method.
  [[gnu::always_inline]] static bool take_receiver(Receiver& receiver, PyObject* self) {
    if constexpr (Info::instance) {
      return receiver.take(self, Instance<typename Info::State>::type());
    } else {
      return true;
    }
  }

  // The body's outcome on the converted arguments (and on the receiver's state).
  [[gnu::always_inline]] static auto run(PyObject* self, Arguments& arguments) {
    if constexpr (Info::instance) {
      return M::run(Instance<typename Info::State>::state(self), std::get<I>(arguments).value...);
    } else {
      static_cast<void>(self);
      return M::run(std::get<I>(arguments).value...);
    }
  }

  // A method with parameters, called with the vector-call convention.
  static PyObject* vector(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                          PyObject* kwnames) noexcept {
    try {
      PyObject* result = nullptr;
      {
        Slots slots;
        Receiver receiver;
        Arguments arguments;
        if (bind_vector(kSignature<Names, M>, args, nargsf, kwnames, slots) &&
            take_receiver(receiver, self) &&
            (take_argument<M, I>(slots, &std::get<I>(arguments).value) && ...)) {
          result = result_of<M>(run(self, arguments));
        }
      }
      return checked_result(result);
    } catch (...) {
      return exception_fault();
    }
  }

  // A method without parameters (accessors and the default arms). These check a type and
  // make one object: no Python code of anyone else's runs, so a value they return comes with
  // no exception pending and only a null needs checking.
  static PyObject* noargs(PyObject* self, PyObject* /* always null */) noexcept {
    try {
      PyObject* result = nullptr;
      {
        Receiver receiver;
        Arguments none;
        if (take_receiver(receiver, self)) result = result_of<M>(run(self, none));
      }
      return result != nullptr ? result : checked_result(result);
    } catch (...) {
      return exception_fault();
    }
  }

  // The constructor, in the class's new slot: the body makes the state that the new instance
  // holds. Converting an argument may run the caller's code; without parameters, only a null
  // result needs its error indicator checked.
  static PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    using State = typename Info::Result;
    try {
      PyObject* result = nullptr;
      {
        Slots slots;
        Arguments arguments;
        if (bind_tuple(kSignature<Names, M>, args, kwargs, slots) &&
            (take_argument<M, I>(slots, &std::get<I>(arguments).value) && ...)) {
          const State state = run(nullptr, arguments);
          result = type->tp_alloc(type, 0);
          if (result != nullptr) Instance<State>::init(result, state);
        }
      }
      if constexpr (Info::arity > 0) return checked_result(result);
      return result != nullptr ? result : checked_result(result);
    } catch (...) {
      return exception_fault();
    }
  }
};

/* ---------------------------------------------------------------------------------------- */
/* Method table, text signatures and stub records                                            */

template <typename M, std::size_t I>
PyObject* default_object() {
  return Value<typename Method<M>::template Parameter<I>>::object(
      Method<M>::template default_value<I>());
}

// The text of parameter I's default: what `repr` makes of it ("None" for an empty optional,
// without asking the interpreter).
template <typename M, std::size_t I, std::string (*repr)(PyObject* (*)())>
std::string default_text() {
  if constexpr (is_optional<typename Method<M>::template Parameter<I>>) {
    if (!Method<M>::template default_value<I>().has_value()) return "None";
  }
  return repr(&default_object<M, I>);
}

template <typename M, std::size_t I>
constinit inline stubs::DefaultText kStubDefault{&default_text<M, I, &stubs::python_default>};

template <typename M, std::size_t I>
constexpr stubs::ArgStubInfo arg_record() {
  using Info = Method<M>;
  stubs::ArgStubInfo arg{
      {}, M::declared.parameters[I], &Value<typename Info::template Parameter<I>>::input};
  // A method's parameters appear in its stub's signature when any of them has a default.
  if constexpr (I >= Info::required) {
    arg.signature = {stubs::SignatureKind::with_default, &kStubDefault<M, I>};
  } else if constexpr (Info::required < Info::arity) {
    arg.signature = {stubs::SignatureKind::name, nullptr};
  }
  return arg;
}

template <typename M, std::size_t... I>
constexpr std::array<stubs::ArgStubInfo, sizeof...(I)> arg_records(
    std::index_sequence<I...> /* unused */) {
  return {arg_record<M, I>()...};
}

template <typename M>
inline constexpr auto kArgRecords = arg_records<M>(std::make_index_sequence<Method<M>::arity>{});

// The stub type of what the method returns: the class for a constructor, the value otherwise.
template <typename M>
stubs::TypeInfo return_type() {
  using Result = typename Method<M>::Result;
  if constexpr (is_optional<Result>) {
    return Value<typename Result::value_type>::output();
  } else {
    return Value<Result>::output();
  }
}

template <typename M>
constexpr stubs::MethodStubInfo method_record() {
  return {M::declared.name, kArgRecords<M>, &return_type<M>, M::declared.doc, M::declared.kind};
}

// Appends "name($self, a, b=default)\n--\n\n": the text signature that starts a docstring, with
// `head` for the name.
template <typename M, std::size_t... I>
void append_text_signature(std::string& out, const char* head,
                           std::index_sequence<I...> /* unused */) {
  out += head;
  out += '(';
  const char* separator = "";
  if (Method<M>::instance) {
    out += "$self";
    separator = ", ";
  }
  const auto parameter = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    out += separator;
    out += M::declared.parameters[K];
    if constexpr (K >= Method<M>::required) {
      out += '=';
      out += default_text<M, K, &stubs::literal_repr>();
    }
    separator = ", ";
  };
  (parameter(std::integral_constant<std::size_t, I>{}), ...);
  static_cast<void>(parameter);  // a method without parameters lists none
  out += ")\n--\n\n";
}

template <typename M>
std::string docstring(const char* head) {
  std::string out;
  append_text_signature<M>(out, head, std::make_index_sequence<Method<M>::arity>{});
  out += M::declared.doc;
  return out;
}

template <typename Names, typename M>
PyMethodDef method_def(const char* doc) {
  const int kind = M::declared.kind == MethodKind::static_method ? METH_STATIC : 0;
  if constexpr (Method<M>::arity == 0) {
    return {M::declared.name, &Entry<Names, M>::noargs, METH_NOARGS | kind, doc};
  } else {
    return {M::declared.name,
            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Entry<Names, M>::vector)),
            METH_FASTCALL | METH_KEYWORDS | kind, doc};
  }
}

// One class of the module: its constructor and its methods in the order that the class and
// its stubs list them. The instance layout is that of the constructor's state.
template <typename Names, typename Constructor, typename... Methods>
class PublishedClass {
  using State = typename Method<Constructor>::Result;
  static constexpr std::size_t kCount = sizeof...(Methods);

 public:
  static constexpr PyType_Spec spec() {
    return {Names::qualified, sizeof(typename Instance<State>::Object), 0, Py_TPFLAGS_DEFAULT,
            slots_};
  }

  static constexpr stubs::PyClassInfo class_record(const PyType_Spec* id) {
    return {id, Names::name, "", {}, {}, TORSO_MODULE_NAME};
  }

  static constexpr stubs::PyMethodsInfo methods_record(const PyType_Spec* id) {
    return {id, {}, stub_methods_};
  }

  // Fills the docstrings and the method table the first time, then makes the class object;
  // null with an exception set on failure.
  static PyTypeObject* create(PyType_Spec* spec) {
    if (class_doc_.empty()) {
      try {
        std::size_t i = 0;
        ((docs_[i] = docstring<Methods>(Methods::declared.name), ++i), ...);
        i = 0;
        ((methods_[i] = method_def<Names, Methods>(docs_[i].c_str()), ++i), ...);
        // The class's docstring is the constructor's text signature alone.
        append_text_signature<Constructor>(class_doc_, Names::name,
                                           std::make_index_sequence<Method<Constructor>::arity>{});
      } catch (const std::bad_alloc&) {
        class_doc_.clear();
        PyErr_NoMemory();
        return nullptr;
      }
      slots_[3].pfunc = class_doc_.data();
    }
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(spec));
  }

 private:
  static inline constexpr stubs::MethodStubInfo stub_methods_[] = {method_record<Constructor>(),
                                                                   method_record<Methods>()...};
  static inline std::array<std::string, kCount> docs_;
  static inline std::string class_doc_;
  static inline PyMethodDef methods_[kCount + 1] = {};  // ends with a zeroed entry
  static inline PyType_Slot slots_[] = {
      {Py_tp_base, &PyBaseObject_Type},
      {Py_tp_new, reinterpret_cast<void*>(&Entry<Names, Constructor>::construct)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_instance)},
      {Py_tp_doc, nullptr},  // set with the docstrings
      {Py_tp_methods, methods_},
      {0, nullptr},
  };
};

// Defines `<prefix>_spec`, the class's stub records and `create_<prefix>_type()` for a
// PublishedClass.
#define TORSO_PUBLISH_CLASS(prefix, Published)                              \
  constinit PyType_Spec prefix##_spec = Published::spec();                  \
  constinit stubs::Registered<stubs::PyClassInfo> prefix##_class_entry{     \
      Published::class_record(&prefix##_spec)};                             \
  constinit stubs::Registered<stubs::PyMethodsInfo> prefix##_methods_entry{ \
      Published::methods_record(&prefix##_spec)};                           \
  PyTypeObject* create_##prefix##_type() {                                  \
    return Published::create(&prefix##_spec);                               \
  }

}  // namespace vornalt_torso_kinematics::bindings
