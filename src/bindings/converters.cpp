// The converters between Python objects and the kinematics' plain values: arguments in,
// results out, and the TypeError of a receiver of the wrong class.

#include <vornalt_torso_kinematics/bindings/frame.hpp>

#include <bit>
#include <cstdint>
#include <cstring>

namespace vornalt_torso_kinematics::bindings {

/* ---------------------------------------------------------------------------------------- */
/* Argument converters                                                                       */

namespace {

// Raises TypeError "'<type>' object cannot be converted to '<target>'".
bool cannot_convert(PyObject* object, const char* target) {
  const Owned name(PyType_GetQualName(Py_TYPE(object)));
  if (!name) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError,
                 "'<failed to extract type name>' object cannot be converted to '%s'", target);
    return false;
  }
  PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '%s'", name.get(), target);
  return false;
}

// Whether a type is numpy's boolean scalar type, by its module and name: 1 if it is, 0 if it
// is not, -1 with the error set when reading them raised. A type without a module is not
// numpy's; any other error (a KeyboardInterrupt raised by a metaclass, a MemoryError) passes.
int is_numpy_bool_type(PyTypeObject* type) {
  PyObject* found = nullptr;
  if (PyObject_GetOptionalAttrString(reinterpret_cast<PyObject*>(type), "__module__", &found) < 0) {
    return -1;
  }
  const Owned module(found);
  if (!module || !PyUnicode_Check(module.get()) ||
      PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) {
    return 0;
  }
  const Owned name(PyType_GetName(type));
  if (!name) return -1;
  return PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
         PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0;
}

// Whether the type of `object`, held for the question, is numpy's boolean; then its truth
// value through its number slot.
bool numpy_truth(PyObject* object, PyTypeObject* type, bool* out) {
  const int numpy_bool = is_numpy_bool_type(type);
  if (numpy_bool < 0) return false;
  if (numpy_bool == 0) return cannot_convert(object, "PyBool");
  const inquiry truth = type->tp_as_number != nullptr ? type->tp_as_number->nb_bool : nullptr;
  if (truth == nullptr) {
    PyErr_Format(PyExc_TypeError, "object of type '%S' does not define a '__bool__' conversion",
                 reinterpret_cast<PyObject*>(type));
    return false;
  }
  const int value = truth(object);
  if (value < 0) return false;
  *out = value != 0;
  return true;
}

// A new reference to object[i], fetched with an integer index object. An exact list or tuple
// is read directly, which is what indexing it would do: neither can override item access.
[[gnu::always_inline]] inline PyObject* item_at(PyObject* object, std::size_t i) {
  const auto index = static_cast<Py_ssize_t>(i);
  // A list may have shrunk while an earlier item was converted; indexing then raises.
  if (PyList_CheckExact(object) && index < PyList_GET_SIZE(object)) {
    return Py_NewRef(PyList_GET_ITEM(object, index));
  }
  if (PyTuple_CheckExact(object)) return Py_NewRef(PyTuple_GET_ITEM(object, index));
  const Owned key(PyLong_FromSsize_t(index));
  return key ? PyObject_GetItem(object, key.get()) : nullptr;
}

// Checks that `object` is a sequence of length 3 and converts its items 0, 1, 2 in order with
// `convert_item(item, index)`.
template <typename ConvertItem>
bool convert_three(PyObject* object, ConvertItem&& convert_item) {
  Py_ssize_t length;
  // An exact list or tuple is a sequence whose length is its size; asking the protocols
  // would give the same answers.
  if (PyList_CheckExact(object)) {
    length = PyList_GET_SIZE(object);
  } else if (PyTuple_CheckExact(object)) {
    length = PyTuple_GET_SIZE(object);
  } else {
    if (!PySequence_Check(object)) return cannot_convert(object, "Sequence");
    length = PyObject_Size(object);
    if (length < 0) return false;
  }
  if (length != 3) {
    PyErr_Format(PyExc_ValueError, "expected a sequence of length 3 (got %zd)", length);
    return false;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    const Owned item(item_at(object, i));
    if (!item || !convert_item(item.get(), i)) return false;
  }
  return true;
}

}  // namespace

bool convert_float(PyObject* object, double* out) {
  if (PyFloat_CheckExact(object)) {
    *out = PyFloat_AS_DOUBLE(object);
    return true;
  }
  const double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) return false;
  *out = value;
  return true;
}

bool convert_bool(PyObject* object, bool* out) {
  if (object == Py_True || object == Py_False) {
    *out = object == Py_True;
    return true;
  }
  // A metaclass's code that reads the type's module may assign the object another class,
  // which could free this one while it is looked at: it is held until the answer is known.
  const Owned type = Owned::borrowed(reinterpret_cast<PyObject*>(Py_TYPE(object)));
  return numpy_truth(object, reinterpret_cast<PyTypeObject*>(type.get()), out);
}

namespace {

// Reads three exact floats straight from their container; false, having changed nothing,
// when any item is something else. No Python code runs, so the items cannot change under it.
bool read_exact_floats(PyObject* const* items, std::array<double, 3>* out) {
  if (!PyFloat_CheckExact(items[0]) || !PyFloat_CheckExact(items[1]) ||
      !PyFloat_CheckExact(items[2])) {
    return false;
  }
  (*out)[0] = PyFloat_AS_DOUBLE(items[0]);
  (*out)[1] = PyFloat_AS_DOUBLE(items[1]);
  (*out)[2] = PyFloat_AS_DOUBLE(items[2]);
  return true;
}

/* numpy arrays: read from their memory ---------------------------------------------------- */

// Whether `object` is a numpy array and not of a subclass, recognised without numpy: its type
// is static and named "numpy.ndarray" (a class made in Python under that name is a heap type).
// A subclass may override item access and length, which the sequence path calls. A list, the
// usual argument, is turned away by its lack of a buffer before any name is compared.
bool is_numpy_array(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  return type->tp_as_buffer != nullptr && !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) &&
         std::strcmp(type->tp_name, "numpy.ndarray") == 0;
}

// The sign of the native byte order in a buffer format or a numpy dtype.
constexpr char kNativeOrder = std::endian::native == std::endian::little ? '<' : '>';

// The code of a buffer format that names one floating-point number in native byte order
// ("d", "f" or "e", alone or after "@", "=" or the native order's own sign) of the view's item
// size; 0 for any other format. Long double ("g") is left to the sequence path: numpy narrows
// it with whatever the platform's compiler emits (the x87 unit on x86-64, a software routine of
// the compiler's runtime for quad precision on ARM64), which this module cannot be shown to
// match on every platform.
char native_float_code(const Py_buffer& view) {
  const char* format = view.format;
  if (format == nullptr) return 0;
  if (*format == '@' || *format == '=' || *format == kNativeOrder) ++format;
  if (format[0] == '\0' || format[1] != '\0') return 0;
  const Py_ssize_t size = format[0] == 'd' ? 8 : format[0] == 'f' ? 4 : format[0] == 'e' ? 2 : 0;
  return size != 0 && view.itemsize == size ? format[0] : 0;
}

// A half-precision float widened to a double as numpy's scalar __float__ widens it, in
// software: exactly, a NaN keeping its sign and payload. False for a signalling NaN, which
// stays signalling that way but is quieted by the hardware conversion some builds of numpy
// use; the sequence path asks numpy then.
bool widen_half(std::uint16_t half, double* out) {
  const std::uint64_t sign = static_cast<std::uint64_t>(half & 0x8000u) << 48;
  const std::uint64_t exponent = (half >> 10) & 0x1fu;
  const std::uint64_t significand = half & 0x3ffu;
  if (exponent == 0) {
    // Zero or subnormal: significand * 2^-24, a normal double (or zero) made exactly.
    const double magnitude = static_cast<double>(significand) * 0x1p-24;
    *out = sign != 0 ? -magnitude : magnitude;
    return true;
  }
  if (exponent == 0x1f && significand != 0 && (significand & 0x200u) == 0) return false;
  // The exponent rebiased from 15 to 1023 (all ones stays all ones), the significand shifted.
  const std::uint64_t biased = exponent == 0x1f ? 0x7ffu : exponent + (1023 - 15);
  *out = std::bit_cast<double>(sign | biased << 52 | significand << 42);
  return true;
}

// Where the elements of an array of shape (3,) or (3, 3) lie: its memory, its number of
// dimensions and the distance in bytes between neighbours along each.
struct Layout {
  const char* base;
  int ndim;
  const Py_ssize_t* strides;
};

// Reads the elements of an array of shape (3,) or (3, 3), row by row, each as `widen` makes a
// double of the bytes at its address; false as soon as `widen` declines one.
template <typename Element, typename Widen>
bool read_strided(const Layout& at, double* out, Widen&& widen) {
  const Py_ssize_t rows = at.ndim == 2 ? 3 : 1;
  const Py_ssize_t row_stride = at.ndim == 2 ? at.strides[0] : 0;
  const Py_ssize_t column_stride = at.strides[at.ndim - 1];
  for (Py_ssize_t i = 0; i < rows; ++i) {
    for (Py_ssize_t j = 0; j < 3; ++j) {
      // Copied out byte by byte: the array need not be aligned.
      Element element;
      std::memcpy(&element, at.base + i * row_stride + j * column_stride, sizeof element);
      if (!widen(element, out++)) return false;
    }
  }
  return true;
}

// Reads floating-point numbers of the code `code` ("d", "f" or "e") laid out as `at` into
// `out`, row by row, as the sequence path would take each one's __float__ (a double's is the
// double itself, a float's the C conversion); false for any other code or a declined half.
bool read_floats(char code, const Layout& at, double* out) {
  switch (code) {
    case 'd':
      return read_strided<double>(at, out, [](double element, double* value) {
        *value = element;
        return true;
      });
    case 'f':
      return read_strided<float>(at, out, [](float element, double* value) {
        *value = element;
        return true;
      });
    case 'e':
      return read_strided<std::uint16_t>(at, out, widen_half);
    default:
      return false;
  }
}

// The leading fields of numpy's array and of its dtype, laid out as every extension compiled
// against numpy reads them inline (numpy keeps them where they are for that reason). They are
// trusted only once an array's buffer has been seen to say the same things.
struct NumpyDtypeHead {
  PyObject ob_base;
  PyTypeObject* scalar_type;
  char kind;
  char type;
  char byteorder;
  char former_flags;
  int type_num;
};
struct NumpyArrayHead {
  PyObject ob_base;
  char* data;
  int nd;
  Py_ssize_t* dimensions;
  Py_ssize_t* strides;
  PyObject* base;
  NumpyDtypeHead* descr;
};

// The code, as in a buffer format, of a dtype of native byte order that is a double, a float or
// a half (numpy's type numbers 12, 11 and 23); 0 for any other dtype.
char dtype_float_code(const NumpyDtypeHead& dtype) {
  if (dtype.byteorder != '=' && dtype.byteorder != kNativeOrder) return 0;
  switch (dtype.type_num) {
    case 12:
      return 'd';
    case 11:
      return 'f';
    case 23:
      return 'e';
    default:
      return 0;
  }
}

// numpy's array type, once the fields of one of its arrays agreed with its buffer; null until
// then. A static type lives as long as the process. Without the interpreter's global lock
// another thread could resize an array while its fields are read, so only a buffer is read
// there: numpy refuses to resize an array whose buffer is held.
PyTypeObject* numpy_array_type = nullptr;

// Whether the fields of the numpy array `object` say what its buffer `view`, of floats of the
// code `code`, says. The data address and the number of dimensions are compared before any
// pointer among the fields is followed.
[[maybe_unused]] bool fields_agree(PyObject* object, const Py_buffer& view, char code) {
  const auto& array = *reinterpret_cast<const NumpyArrayHead*>(object);
  if (array.data != view.buf || array.nd != view.ndim) return false;
  for (int i = 0; i < view.ndim; ++i) {
    if (array.dimensions[i] != view.shape[i] || array.strides[i] != view.strides[i]) {
      return false;
    }
  }
  return dtype_float_code(*array.descr) == code;
}

// Reads a numpy array, not of a subclass, of floats, doubles or halves in native byte order,
// of shape (3,) for `ndim` 1 or (3, 3) for `ndim` 2 and any strides, straight from its memory
// into `out`, row by row. False, with nothing pending, for any other array: the sequence path
// reads it then, making a numpy scalar of each element, and gets the same values bit for bit;
// no code but numpy's runs here. The first array is read through its buffer, which is released
// before anything else runs, so nothing is read from an array that another thread may resize
// or free afterwards; once its fields have agreed with its buffer, the array's own fields say
// where its elements lie, with no request to numpy (which would build the buffer's
// description anew each time) and no code run between reading them and reading the elements.
bool read_numpy_floats(PyObject* object, int ndim, double* out) {
  if (Py_TYPE(object) == numpy_array_type) {
    const auto& array = *reinterpret_cast<const NumpyArrayHead*>(object);
    if (array.nd != ndim || array.dimensions[0] != 3 || array.dimensions[ndim - 1] != 3) {
      return false;
    }
    return read_floats(dtype_float_code(*array.descr), {array.data, ndim, array.strides}, out);
  }
  if (!is_numpy_array(object)) return false;
  Py_buffer view;
  // A request numpy refuses (a datetime array) is no error of the argument's: the sequence
  // path gives the one that it has, if any.
  if (PyObject_GetBuffer(object, &view, PyBUF_RECORDS_RO) != 0) {
    PyErr_Clear();
    return false;
  }
  bool read = false;
  // What an exporter other than numpy might hand back is checked as well.
  if (view.ndim == ndim && view.buf != nullptr && view.shape != nullptr &&
      view.strides != nullptr && view.suboffsets == nullptr && view.shape[0] == 3 &&
      view.shape[ndim - 1] == 3) {
    const char code = native_float_code(view);
    read = read_floats(code, {static_cast<const char*>(view.buf), ndim, view.strides}, out);
#ifndef Py_GIL_DISABLED
    if (read && fields_agree(object, view, code)) numpy_array_type = Py_TYPE(object);
#endif
  }
  PyBuffer_Release(&view);
  return read;
}

}  // namespace

bool convert_triple(PyObject* object, std::array<double, 3>* out) {
  // A list or tuple of three exact floats: what the general path below would read, without
  // taking a reference to each item.
  if (PyList_CheckExact(object) && PyList_GET_SIZE(object) == 3 &&
      read_exact_floats(&PyList_GET_ITEM(object, 0), out)) {
    return true;
  }
  if (PyTuple_CheckExact(object) && PyTuple_GET_SIZE(object) == 3 &&
      read_exact_floats(&PyTuple_GET_ITEM(object, 0), out)) {
    return true;
  }
  if (read_numpy_floats(object, 1, out->data())) return true;
  return convert_three(
      object, [out](PyObject* item, std::size_t i) { return convert_float(item, &(*out)[i]); });
}

bool convert_vector(PyObject* object, Vec3* out) {
  std::array<double, 3> items;
  if (!convert_triple(object, &items)) return false;
  *out = Vec3{items[0], items[1], items[2]};
  return true;
}

bool convert_matrix(PyObject* object, Mat3* out) {
  std::array<double, 9> elements;
  if (read_numpy_floats(object, 2, elements.data())) {
    for (std::size_t i = 0; i < 9; ++i) (*out)[i / 3][i % 3] = elements[i];
    return true;
  }
  return convert_three(
      object, [out](PyObject* row, std::size_t i) { return convert_triple(row, &(*out)[i]); });
}

bool convert_optional_pair(PyObject* object, std::optional<JointPair>* out) {
  if (object == Py_None) {
    out->reset();
    return true;
  }
  if (!PyTuple_Check(object)) return cannot_convert(object, "PyTuple");
  const Py_ssize_t length = PyTuple_GET_SIZE(object);
  if (length != 2) {
    PyErr_Format(PyExc_ValueError, "expected tuple of length 2, but got tuple of length %zd",
                 length);
    return false;
  }
  JointPair pair;
  if (!convert_float(PyTuple_GET_ITEM(object, 0), &pair.theta_a) ||
      !convert_float(PyTuple_GET_ITEM(object, 1), &pair.theta_b)) {
    return false;
  }
  *out = pair;
  return true;
}

bool convert_string(PyObject* object, std::string_view* out) {
  if (!PyUnicode_Check(object)) return cannot_convert(object, "PyString");
  Py_ssize_t size;
  const char* bytes = PyUnicode_AsUTF8AndSize(object, &size);
  if (bytes == nullptr) return false;
  *out = std::string_view(bytes, static_cast<std::size_t>(size));
  return true;
}

void name_argument_error(const char* parameter) {
  Owned error(PyErr_GetRaisedException());
  if (!error || !Py_IS_TYPE(error.get(), reinterpret_cast<PyTypeObject*>(PyExc_TypeError))) {
    PyErr_SetRaisedException(error.release());
    return;
  }
  const Owned message(PyObject_Str(error.get()));
  if (!message) {
    // The message is the caller's object, and its __str__ failed: that error is the caller's
    // too, and passes through with the converter's error as its context.
    PyObject* failure = PyErr_GetRaisedException();
    if (failure != error.get()) PyException_SetContext(failure, error.release());  // steals it
    PyErr_SetRaisedException(failure);
    return;
  }
  const Owned text(PyUnicode_FromFormat("argument '%s': %U", parameter, message.get()));
  if (!text) {
    api_failure();
    return;
  }
  Owned renamed(PyObject_CallOneArg(PyExc_TypeError, text.get()));
  if (!renamed) {
    api_failure();
    return;
  }
  // PyException_SetCause takes over the reference that PyException_GetCause returns.
  PyException_SetCause(renamed.get(), PyException_GetCause(error.get()));
  PyErr_SetRaisedException(renamed.release());
}

/* ---------------------------------------------------------------------------------------- */
/* Receivers                                                                                 */

bool Receiver::refuse(PyObject* self, PyTypeObject* type) {
  // A heap type's name is "module.Class"; messages name the class alone.
  const char* dot = std::strrchr(type->tp_name, '.');
  return cannot_convert(self == nullptr ? Py_None : self, dot != nullptr ? dot + 1 : type->tp_name);
}

/* ---------------------------------------------------------------------------------------- */
/* Result converters                                                                         */

namespace {

// A new list of `N` new items made by `make(i)`.
template <std::size_t N, typename Make>
PyObject* list_of(Make&& make) {
  Owned list(PyList_New(N));
  if (!list) return api_failure();
  for (std::size_t i = 0; i < N; ++i) {
    PyObject* item = make(i);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// A new tuple of new floats.
template <std::size_t N>
PyObject* float_tuple(const std::array<double, N>& values) {
  Owned tuple(PyTuple_New(N));
  if (!tuple) return api_failure();
  for (std::size_t i = 0; i < N; ++i) {
    PyObject* item = float_result(values[i]);
    if (item == nullptr) return nullptr;
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item);
  }
  return tuple.release();
}

// A new list of three new floats.
PyObject* float_list(const std::array<double, 3>& values) {
  return list_of<3>([&](std::size_t i) { return float_result(values[i]); });
}

}  // namespace

PyObject* vector_result(const Vec3& value) {
  return float_list({value.x, value.y, value.z});
}

PyObject* matrix_result(const Mat3& value) {
  Owned rows(PyList_New(3));
  if (!rows) return api_failure();
  // Each row joins the matrix before it is filled, so that releasing the matrix frees
  // everything made so far; a list frees the slots it has not been given yet as empty ones.
  for (Py_ssize_t i = 0; i < 3; ++i) {
    PyObject* row = PyList_New(3);
    if (row == nullptr) return api_failure();
    PyList_SET_ITEM(rows.get(), i, row);
    for (Py_ssize_t j = 0; j < 3; ++j) {
      PyObject* item =
          PyFloat_FromDouble(value[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
      if (item == nullptr) return api_failure();
      PyList_SET_ITEM(row, j, item);
    }
  }
  return rows.release();
}

PyObject* pair_result(const JointPair& value) {
  return float_tuple<2>({value.theta_a, value.theta_b});
}

PyObject* triple_result(const std::array<double, 3>& value) {
  return float_tuple<3>(value);
}

}  // namespace vornalt_torso_kinematics::bindings
