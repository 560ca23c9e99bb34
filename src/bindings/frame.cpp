// The call frame's faults and its argument binding.

#include <vornalt_torso_kinematics/bindings/frame.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include <vornalt_torso_kinematics/bindings/names.hpp>

namespace vornalt_torso_kinematics::bindings {

ProcessObjects process = {nullptr, nullptr, nullptr, nullptr};

/* ---------------------------------------------------------------------------------------- */
/* Faults                                                                                    */

void fatal(const char* description) {
  std::fprintf(stderr, TORSO_MODULE_NAME ": uncaught panic at ffi boundary: %s\n", description);
  std::fflush(stderr);
  std::abort();
}

PyObject* raise_message(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  return nullptr;
}

bool make_internal_fault_class() {
  if (process.internal_fault != nullptr) return true;
  process.internal_fault = PyErr_NewExceptionWithDoc(
      TORSO_MODULE_NAME ".InternalFault",
      "A state that no input should reach; the module is faulty, not the caller.",
      PyExc_BaseException, nullptr);
  return process.internal_fault != nullptr;
}

PyObject* internal_fault(const char* description) {
  if (!make_internal_fault_class()) fatal(description);
  // An error that was pending stays visible as the fault's context. Should even the message
  // not fit in memory, the interpreter's MemoryError is raised instead.
  PyObject* pending = PyErr_GetRaisedException();
  PyErr_SetString(process.internal_fault, description);
  if (pending != nullptr) {
    PyObject* fault = PyErr_GetRaisedException();
    PyException_SetContext(fault, pending);  // takes over the reference to `pending`
    PyErr_SetRaisedException(fault);
  }
  return nullptr;
}

namespace {

// Writes the pending error to standard error as one line and clears it. None of Python's code
// runs: not sys.excepthook, not sys.stderr's methods, and no sys.last_* attribute is set.
void write_pending_error() {
  const Owned error(PyErr_GetRaisedException());
  if (!error) return;
  // The message is shown when it is the error's only argument and a plain str.
  const char* text = nullptr;
  const Owned args(PyException_GetArgs(error.get()));
  if (args && PyTuple_GET_SIZE(args.get()) == 1 &&
      PyUnicode_CheckExact(PyTuple_GET_ITEM(args.get(), 0))) {
    text = PyUnicode_AsUTF8(PyTuple_GET_ITEM(args.get(), 0));
    if (text == nullptr) PyErr_Clear();
  }
  std::fprintf(stderr, TORSO_MODULE_NAME ": Python API call failed: %s%s%s\n",
               Py_TYPE(error.get())->tp_name, text != nullptr ? ": " : "",
               text != nullptr ? text : "");
  std::fflush(stderr);
}

}  // namespace

PyObject* api_failure() {
  write_pending_error();
  return internal_fault("Python API call failed");
}

PyObject* exception_fault() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    fatal("out of memory for a working value");
  } catch (const std::exception& error) {
    return internal_fault(error.what());
  } catch (...) {
    return internal_fault("unknown C++ exception");
  }
}

PyObject* checked_result(PyObject* result) {
  if (result == nullptr) {
    if (PyErr_Occurred()) return nullptr;
    return internal_fault("an entry point failed without setting an exception");
  }
  if (PyErr_Occurred()) {
    Py_DECREF(result);
    return internal_fault("an entry point returned a value with an exception set");
  }
  return result;
}

/* ---------------------------------------------------------------------------------------- */
/* Argument binding                                                                          */

namespace {

// Raises the TypeError for more positional arguments than parameters.
bool too_many_positional(const Signature& signature, Py_ssize_t given) {
  const char* verb = given == 1 ? "was" : "were";
  const auto count = static_cast<Py_ssize_t>(signature.names.size());
  if (signature.required == signature.names.size()) {
    PyErr_Format(PyExc_TypeError, "%s.%s() takes %zd positional arguments but %zd %s given",
                 signature.class_name, signature.method_name, count, given, verb);
  } else {
    PyErr_Format(PyExc_TypeError,
                 "%s.%s() takes from %zd to %zd positional arguments but %zd %s given",
                 signature.class_name, signature.method_name,
                 static_cast<Py_ssize_t>(signature.required), count, given, verb);
  }
  return false;
}

// Places one keyword argument into its parameter's slot.
bool bind_keyword(const Signature& signature, PyObject* keyword, PyObject* value, Slots& slots) {
  for (std::size_t i = 0; i < signature.names.size(); ++i) {
    if (!PyUnicode_Check(keyword) ||
        PyUnicode_CompareWithASCIIString(keyword, signature.names[i]) != 0) {
      continue;
    }
    if (slots[i] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s.%s() got multiple values for argument '%U'",
                   signature.class_name, signature.method_name, keyword);
      return false;
    }
    slots[i] = value;
    return true;
  }
  if (PyUnicode_Check(keyword)) {
    PyErr_Format(PyExc_TypeError, "%s.%s() got an unexpected keyword argument '%U'",
                 signature.class_name, signature.method_name, keyword);
  } else {
    // The repr is the caller's code, which may drop the key from the dictionary it came from.
    const Owned held = Owned::borrowed(keyword);
    PyErr_Format(PyExc_TypeError, "%s.%s() got an unexpected keyword argument '%R'",
                 signature.class_name, signature.method_name, held.get());
  }
  return false;
}

// Raises the TypeError that lists the required parameters left without an argument.
bool missing_required(const Signature& signature, const Slots& slots) {
  std::size_t missing[kMaxParameters];
  std::size_t count = 0;
  for (std::size_t i = 0; i < signature.required; ++i) {
    if (slots[i] == nullptr) missing[count++] = i;
  }
  if (count == 0) return true;

  // 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
  char list[256];
  std::size_t used = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const char* separator = "";
    if (k > 0) separator = count == 2 ? " and " : (k + 1 == count ? ", and " : ", ");
    const int written = std::snprintf(list + used, sizeof list - used, "%s'%s'", separator,
                                      signature.names[missing[k]]);
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof list - used) {
      internal_fault("the list of missing arguments does not fit its buffer");
      return false;
    }
    used += static_cast<std::size_t>(written);
  }
  PyErr_Format(PyExc_TypeError, "%s.%s() missing %zd required positional %s: %s",
               signature.class_name, signature.method_name, static_cast<Py_ssize_t>(count),
               count == 1 ? "argument" : "arguments", list);
  return false;
}

// Checks the positional count and places the positional arguments.
bool bind_positional(const Signature& signature, PyObject* const* positional, Py_ssize_t given,
                     Slots& slots) {
  slots.fill(nullptr);
  if (given > static_cast<Py_ssize_t>(signature.names.size())) {
    return too_many_positional(signature, given);
  }
  for (Py_ssize_t i = 0; i < given; ++i) slots[static_cast<std::size_t>(i)] = positional[i];
  return true;
}

}  // namespace

bool bind_vector_in_full(const Signature& signature, PyObject* const* args, Py_ssize_t nargsf,
                         PyObject* kwnames, Slots& slots) {
  const Py_ssize_t given = PyVectorcall_NARGS(nargsf);
  if (!bind_positional(signature, args, given, slots)) return false;
  if (kwnames != nullptr) {
    const Py_ssize_t keywords = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
      if (!bind_keyword(signature, PyTuple_GET_ITEM(kwnames, k), args[given + k], slots)) {
        return false;
      }
    }
  }
  return missing_required(signature, slots);
}

bool bind_tuple_in_full(const Signature& signature, PyObject* args, PyObject* kwargs,
                        Slots& slots) {
  const Py_ssize_t given = PyTuple_GET_SIZE(args);
  if (!bind_positional(signature, &PyTuple_GET_ITEM(args, 0), given, slots)) return false;
  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject* keyword;
    PyObject* value;
    while (PyDict_Next(kwargs, &position, &keyword, &value)) {
      if (!bind_keyword(signature, keyword, value, slots)) return false;
    }
  }
  if (!missing_required(signature, slots)) return false;
  if (kwargs != nullptr) slots.hold();
  return true;
}

}  // namespace vornalt_torso_kinematics::bindings
