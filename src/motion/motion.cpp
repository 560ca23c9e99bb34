// vornalt_torso_motion: the companion of vornalt_torso_kinematics for pointing safely and in
// bulk. It reads an arm's geometry straight from a VornaltArmKinematics instance, lists every
// joint pair that points along a direction, gives the pointing Jacobian and the margin to the
// stretch limit, and runs the arm and neck kinematics over numpy rows with the global lock
// released. Every row computes with the same core routine as the class's per-call method.

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include <vornalt_torso_kinematics/arm/fk.hpp>
#include <vornalt_torso_kinematics/arm/ik.hpp>
#include <vornalt_torso_kinematics/bindings/classes.hpp>
#include <vornalt_torso_kinematics/neck/neck.hpp>

namespace nb = nanobind;

namespace vornalt_torso_kinematics::motion {
namespace {

using arm::SphericalLinkGeometry;
using bindings::ArmObject;
using core::JointPair;
using core::Mat3;
using core::Vec3;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The arm class of vornalt_torso_kinematics, fetched once at import and kept for the process.
PyTypeObject* arm_type = nullptr;

// A copy of the geometry that `arm` holds, branch included; TypeError for anything that is not
// an instance of the arm class or of a subclass.
SphericalLinkGeometry geometry_of(nb::handle arm, const char* function) {
  if (!PyObject_TypeCheck(arm.ptr(), arm_type)) {
    throw nb::type_error((std::string(function) +
                          "(): argument 'arm' must be a VornaltArmKinematics instance, not '" +
                          Py_TYPE(arm.ptr())->tp_name + "'")
                             .c_str());
  }
  return reinterpret_cast<const ArmObject*>(arm.ptr())->geometry;
}

// A read-only float64 array on the processor, in any memory layout.
using AnyArray = nb::ndarray<const double, nb::device::cpu>;

// The rows of one array argument: N rows of `row_size` doubles, each element read through its
// byte address, so that any strides and alignment work. The array stays referenced.
class Rows {
 public:
  Rows(nb::handle object, const char* function, const char* name,
       std::initializer_list<std::size_t> row_shape)
      : function_(function), name_(name) {
    if (!nb::try_cast(object, array_, false)) {
      std::string got = std::string("'") + Py_TYPE(object.ptr())->tp_name + "'";
      if (nb::hasattr(object, "dtype")) {
        const nb::object dtype = nb::steal(PyObject_Str(object.attr("dtype").ptr()));
        const char* text = dtype.is_valid() ? PyUnicode_AsUTF8(dtype.ptr()) : nullptr;
        if (text == nullptr) throw nb::python_error();
        got = std::string("an array of dtype ") + text;
      }
      throw nb::type_error(
          prefix("must be a float64 array of shape " + shape_text(row_shape) + ", not " + got)
              .c_str());
    }
    bool fits = array_.ndim() == row_shape.size() + 1;
    std::size_t axis = 1;
    for (const std::size_t extent : row_shape) {
      fits = fits && array_.shape(axis) == extent;
      ++axis;
    }
    if (!fits) {
      std::string got = "(";
      for (std::size_t i = 0; i < array_.ndim(); ++i) {
        got += (i == 0 ? "" : ", ") + std::to_string(array_.shape(i));
      }
      got += array_.ndim() == 1 ? ",)" : ")";
      throw nb::value_error(
          prefix("must have shape " + shape_text(row_shape) + ", not " + got).c_str());
    }
    base_ = reinterpret_cast<const unsigned char*>(array_.data());
    // A row of a vector array is read as the one row of a matrix: its matrix stride is zero.
    const std::size_t last = array_.ndim() - 1;
    row_stride_ = array_.stride(0) * static_cast<std::int64_t>(sizeof(double));
    column_stride_ = array_.stride(last) * static_cast<std::int64_t>(sizeof(double));
    if (last == 2)
      matrix_row_stride_ = array_.stride(1) * static_cast<std::int64_t>(sizeof(double));
  }

  std::size_t count() const { return array_.shape(0); }
  std::string prefix(const std::string& text) const {
    return std::string(function_) + "(): argument '" + name_ + "' " + text;
  }

  // Element [row][i] of a matrix row, or [row][j][i] of a row of matrices (j = 0 otherwise).
  double at(std::size_t row, std::size_t j, std::size_t i) const {
    const unsigned char* p = base_ + static_cast<std::int64_t>(row) * row_stride_ +
                             static_cast<std::int64_t>(j) * matrix_row_stride_ +
                             static_cast<std::int64_t>(i) * column_stride_;
    double value;
    std::memcpy(&value, p, sizeof value);
    return value;
  }

 private:
  // "(N, 3)" for rows of 3 values, "(N, 3, 3)" for rows of 3x3 matrices.
  static std::string shape_text(std::initializer_list<std::size_t> row_shape) {
    std::string shape = "(N";
    for (const std::size_t extent : row_shape) shape += ", " + std::to_string(extent);
    return shape + ")";
  }

  const char* function_;
  const char* name_;
  AnyArray array_;
  const unsigned char* base_ = nullptr;
  std::int64_t row_stride_ = 0;
  std::int64_t matrix_row_stride_ = 0;
  std::int64_t column_stride_ = 0;
};

// A new C-ordered array of the given shape and element type, owned by the numpy array returned.
template <typename T, std::size_t Dims>
class Output {
 public:
  explicit Output(const std::array<std::size_t, Dims>& shape) : shape_(shape) {
    std::size_t size = 1;
    for (const std::size_t extent : shape) size *= extent;
    data_ = new T[size == 0 ? 1 : size];
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { delete[] data_; }

  T* data() { return data_; }

  // The numpy array, which takes the buffer over.
  nb::object release() {
    nb::capsule owner(data_, [](void* p) noexcept { delete[] static_cast<T*>(p); });
    T* data = std::exchange(data_, nullptr);
    return nb::cast(nb::ndarray<nb::numpy, T>(data, Dims, shape_.data(), owner));
  }

 private:
  std::array<std::size_t, Dims> shape_;
  T* data_ = nullptr;
};

template <std::size_t Dims>
using Values = Output<double, Dims>;

// A new boolean array of N rows: which rows succeeded.
class Flags : public Output<bool, 1> {
 public:
  explicit Flags(std::size_t n) : Output<bool, 1>({n}) {}
};

/* ---------------------------------------------------------------------------------------- */
/* Arguments                                                                                 */

// The arguments of one call bound to the function's parameters by position or keyword; an
// absent optional parameter is a null handle.
template <std::size_t N>
struct Arguments {
  std::array<nb::handle, N> slots{};
  nb::handle operator[](std::size_t i) const { return slots[i]; }
};

// Binds a vectorcall's arguments to `names` (the first `required` of them required), with the
// interpreter's own wording for a wrong count or keyword.
template <std::size_t N>
Arguments<N> bind(const char* function, const std::array<const char*, N>& names,
                  std::size_t required, PyObject* const* args, Py_ssize_t nargsf,
                  PyObject* kwnames) {
  Arguments<N> bound;
  const std::size_t positional = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
  if (positional > N) {
    throw nb::type_error((std::string(function) + "() takes " + (required == N ? "" : "at most ") +
                          std::to_string(N) + " positional arguments but " +
                          std::to_string(positional) + (positional == 1 ? " was" : " were") +
                          " given")
                             .c_str());
  }
  for (std::size_t i = 0; i < positional; ++i) bound.slots[i] = args[i];
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    std::size_t slot = N;
    for (std::size_t i = 0; i < N; ++i) {
      if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) slot = i;
    }
    if (slot == N) {
      // The name through %U: a keyword need not be encodable as UTF-8.
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
      throw nb::python_error();
    }
    if (bound.slots[slot].ptr() != nullptr) {
      throw nb::type_error(
          (std::string(function) + "() got multiple values for argument '" + names[slot] + "'")
              .c_str());
    }
    bound.slots[slot] = args[positional + static_cast<std::size_t>(k)];
  }
  for (std::size_t i = 0; i < required; ++i) {
    if (bound.slots[i].ptr() == nullptr) {
      throw nb::type_error(
          (std::string(function) + "() missing required argument '" + names[i] + "'").c_str());
    }
  }
  return bound;
}

// A float argument, converted as float() would: through __float__ or __index__. A value that
// has neither is a TypeError naming the argument; what a conversion itself raises passes on.
double to_double(const char* function, const char* name, nb::handle value) {
  const double result = PyFloat_AsDouble(value.ptr());
  if (result == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
    PyErr_Clear();
    throw nb::type_error((std::string(function) + "(): argument '" + name +
                          "' must be a real number, not '" + Py_TYPE(value.ptr())->tp_name + "'")
                             .c_str());
  }
  return result;
}

// A direction argument: any sequence of three numbers.
Vec3 to_vec3(const char* function, nb::handle value) {
  nb::object items = nb::steal(PySequence_Fast(value.ptr(), ""));
  if (!items.is_valid() && !PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
  if (!items.is_valid() || PySequence_Fast_GET_SIZE(items.ptr()) != 3) {
    PyErr_Clear();
    throw nb::type_error(
        (std::string(function) + "(): argument 'v3' must be a sequence of three floats").c_str());
  }
  PyObject** item = PySequence_Fast_ITEMS(items.ptr());
  return Vec3{to_double(function, "v3", item[0]), to_double(function, "v3", item[1]),
              to_double(function, "v3", item[2])};
}

// Runs one function body, turning what it throws into the matching Python exception.
template <nb::object (*Body)(PyObject* const*, Py_ssize_t, PyObject*)>
PyObject* guarded(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargsf,
                  PyObject* kwnames) {
  try {
    return Body(args, nargsf, kwnames).release().ptr();
  } catch (nb::python_error& error) {
    error.restore();
  } catch (const nb::builtin_exception& error) {
    PyErr_SetString(error.type() == nb::exception_type::value_error  ? PyExc_ValueError
                    : error.type() == nb::exception_type::type_error ? PyExc_TypeError
                                                                     : PyExc_RuntimeError,
                    error.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  }
  return nullptr;
}

/* ---------------------------------------------------------------------------------------- */
/* One pose at a time                                                                        */

nb::object pointing_solutions(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  const auto bound = bind<2>("pointing_solutions", {"arm", "v3"}, 2, args, nargsf, kwnames);
  const SphericalLinkGeometry geometry = geometry_of(bound[0], "pointing_solutions");
  const arm::PointingSolutions solutions =
      arm::pointing_solutions(geometry, to_vec3("pointing_solutions", bound[1]));
  nb::list result;
  for (const JointPair& pair : solutions) {
    result.append(nb::make_tuple(pair.theta_a, pair.theta_b));
  }
  return result;
}

nb::object pointing_jacobian(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  const auto bound =
      bind<3>("pointing_jacobian", {"arm", "theta_a", "theta_b"}, 3, args, nargsf, kwnames);
  const SphericalLinkGeometry geometry = geometry_of(bound[0], "pointing_jacobian");
  const arm::JacobianResult result =
      arm::pointing_jacobian(geometry, to_double("pointing_jacobian", "theta_a", bound[1]),
                             to_double("pointing_jacobian", "theta_b", bound[2]));
  const auto* jacobian = std::get_if<arm::PointingJacobian>(&result);
  if (jacobian == nullptr) throw std::runtime_error(arm::LoopNotClosed::message);
  Values<2> out({3, 2});
  for (std::size_t row = 0; row < 3; ++row) {
    for (std::size_t col = 0; col < 2; ++col) out.data()[row * 2 + col] = (*jacobian)[row][col];
  }
  return out.release();
}

nb::object stretch_margin(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  const auto bound =
      bind<3>("stretch_margin", {"arm", "theta_a", "theta_b"}, 3, args, nargsf, kwnames);
  const SphericalLinkGeometry geometry = geometry_of(bound[0], "stretch_margin");
  return nb::float_(arm::stretch_margin(geometry, to_double("stretch_margin", "theta_a", bound[1]),
                                        to_double("stretch_margin", "theta_b", bound[2])));
}

/* ---------------------------------------------------------------------------------------- */
/* Many rows at once: the arrays are read and written with the global lock released          */

// Writes one row's values and its flag: the values where the row succeeded, NaN in each column
// where it failed.
template <std::size_t Width>
void put_row(double* out, bool* ok, std::size_t row, const std::array<double, Width>* values) {
  ok[row] = values != nullptr;
  for (std::size_t k = 0; k < Width; ++k) out[Width * row + k] = values ? (*values)[k] : kNaN;
}

nb::object directions(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  const auto bound = bind<2>("directions", {"arm", "thetas"}, 2, args, nargsf, kwnames);
  const SphericalLinkGeometry geometry = geometry_of(bound[0], "directions");
  const Rows in(bound[1], "directions", "thetas", {2});
  const std::size_t n = in.count();
  Values<2> v3s({n, 3});
  Flags ok(n);
  {
    nb::gil_scoped_release unlocked;
    double* out = v3s.data();
    for (std::size_t row = 0; row < n; ++row) {
      const arm::FkResult fk =
          arm::forward_kinematics(geometry, in.at(row, 0, 0), in.at(row, 0, 1));
      const auto* solution = std::get_if<arm::FkSolution>(&fk);
      const std::array<double, 3> v3 =
          solution ? std::array{solution->v_3.x, solution->v_3.y, solution->v_3.z}
                   : std::array<double, 3>{};
      put_row(out, ok.data(), row, solution ? &v3 : nullptr);
    }
  }
  return nb::make_tuple(v3s.release(), ok.release());
}

nb::object ik_from_directions(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  const auto bound =
      bind<3>("ik_from_directions", {"arm", "v3s", "near"}, 2, args, nargsf, kwnames);
  const SphericalLinkGeometry geometry = geometry_of(bound[0], "ik_from_directions");
  const Rows in(bound[1], "ik_from_directions", "v3s", {3});
  const std::size_t n = in.count();
  std::optional<Rows> nears;
  if (bound[2].ptr() != nullptr && !bound[2].is_none()) {
    nears.emplace(bound[2], "ik_from_directions", "near", std::initializer_list<std::size_t>{2});
    if (nears->count() != n) {
      throw nb::value_error(nears
                                ->prefix("must have shape (" + std::to_string(n) +
                                         ", 2), a row for each row of 'v3s', not (" +
                                         std::to_string(nears->count()) + ", 2)")
                                .c_str());
    }
  }
  Values<2> thetas({n, 2});
  Flags ok(n);
  {
    nb::gil_scoped_release unlocked;
    double* out = thetas.data();
    // A chunk of rows at a time, so that the geometry's terms are computed once per chunk.
    constexpr std::size_t kChunk = 256;
    Vec3 directions[kChunk];
    JointPair hints[kChunk];
    std::optional<JointPair> pairs[kChunk];
    for (std::size_t first = 0; first < n; first += kChunk) {
      const std::size_t count = std::min(kChunk, n - first);
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t row = first + k;
        directions[k] = Vec3{in.at(row, 0, 0), in.at(row, 0, 1), in.at(row, 0, 2)};
        if (nears) hints[k] = JointPair{nears->at(row, 0, 0), nears->at(row, 0, 1)};
      }
      arm::inverse_kinematics_from_directions(geometry, directions, nears ? hints : nullptr, count,
                                              pairs);
      for (std::size_t k = 0; k < count; ++k) {
        const std::array<double, 2> pair =
            pairs[k] ? std::array{pairs[k]->theta_a, pairs[k]->theta_b} : std::array<double, 2>{};
        put_row(out, ok.data(), first + k, pairs[k] ? &pair : nullptr);
      }
    }
  }
  return nb::make_tuple(thetas.release(), ok.release());
}

nb::object neck_fk(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  const auto bound = bind<1>("neck_fk", {"joints"}, 1, args, nargsf, kwnames);
  const Rows in(bound[0], "neck_fk", "joints", {3});
  const std::size_t n = in.count();
  Values<3> rotations({n, 3, 3});
  {
    nb::gil_scoped_release unlocked;
    double* out = rotations.data();
    for (std::size_t row = 0; row < n; ++row) {
      const Mat3 r = neck::fk({in.at(row, 0, 0), in.at(row, 0, 1), in.at(row, 0, 2)});
      for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) out[9 * row + 3 * i + j] = r[i][j];
      }
    }
  }
  return rotations.release();
}

nb::object neck_ik(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  const auto bound = bind<1>("neck_ik", {"rotations"}, 1, args, nargsf, kwnames);
  const Rows in(bound[0], "neck_ik", "rotations", {3, 3});
  const std::size_t n = in.count();
  Values<2> joints({n, 3});
  Flags ok(n);
  {
    nb::gil_scoped_release unlocked;
    double* out = joints.data();
    for (std::size_t row = 0; row < n; ++row) {
      Mat3 r;
      for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) r[i][j] = in.at(row, i, j);
      }
      const neck::IkResult result = neck::ik(r);
      const auto* triple = std::get_if<neck::JointTriple>(&result);
      const std::array<double, 3> angles =
          triple ? std::array{triple->yaw, triple->pitch, triple->roll} : std::array<double, 3>{};
      put_row(out, ok.data(), row, triple ? &angles : nullptr);
    }
  }
  return nb::make_tuple(joints.release(), ok.release());
}

// The functions as plain builtins, each with its text signature.
constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS;
#define TORSO_MOTION_FUNCTION(name, doc)                                                           \
  {                                                                                                \
#name, reinterpret_cast < PyCFunction>(reinterpret_cast <void (*)()>(guarded <name>)), kFlags, \
        doc                                                                                        \
  }

PyMethodDef functions[] = {
    TORSO_MOTION_FUNCTION(
        pointing_solutions,
        "pointing_solutions(arm, v3)\n--\n\n"
        "Every distinct joint pair `(θ_A, θ_B)` whose pointing direction lies within 1e-6 of\n"
        "`v3` normalised, in the order the arm's inverse kinematics considers them; empty\n"
        "when the direction is unreachable. `ik_from_direction` picks one of these."),
    TORSO_MOTION_FUNCTION(
        pointing_jacobian,
        "pointing_jacobian(arm, theta_a, theta_b)\n--\n\n"
        "The 3×2 array of ∂v_3/∂θ_A (column 0) and ∂v_3/∂θ_B (column 1) at `(θ_A, θ_B)`.\n"
        "Raises `RuntimeError` where the loop does not close; it grows without bound\n"
        "towards the stretch limit."),
    TORSO_MOTION_FUNCTION(
        stretch_margin,
        "stretch_margin(arm, theta_a, theta_b)\n--\n\n"
        "How far, in radians of arc, the input-arm tips can move apart or together at\n"
        "`(θ_A, θ_B)` before the loop stops closing: positive where it closes, negative\n"
        "where it does not, NaN for an input that is not finite."),
    TORSO_MOTION_FUNCTION(
        directions,
        "directions(arm, thetas)\n--\n\n"
        "`arm.direction` over the rows of an (N, 2) float64 array of `(θ_A, θ_B)`: the\n"
        "(N, 3) pointing directions and an (N,) boolean array `ok`; a row whose loop does\n"
        "not close is NaN, with `ok` False."),
    TORSO_MOTION_FUNCTION(
        ik_from_directions,
        "ik_from_directions(arm, v3s, near=None)\n--\n\n"
        "`arm.ik_from_direction` over the rows of an (N, 3) float64 array of directions,\n"
        "each with the matching row of `near`, an (N, 2) array, when given: the (N, 2)\n"
        "joint pairs and an (N,) boolean array `ok`; an unreachable row is NaN, with `ok`\n"
        "False."),
    TORSO_MOTION_FUNCTION(neck_fk,
                          "neck_fk(joints)\n--\n\n"
                          "`VornaltNeckKinematics.fk` over the rows of an (N, 3) float64 array\n"
                          "of `[yaw, pitch, roll]`: the (N, 3, 3) rotations."),
    TORSO_MOTION_FUNCTION(
        neck_ik,
        "neck_ik(rotations)\n--\n\n"
        "`VornaltNeckKinematics.ik` over an (N, 3, 3) float64 array of rotations: the (N, 3)\n"
        "`(yaw, pitch, roll)` rows and an (N,) boolean array `ok`; a row in gimbal lock is\n"
        "NaN, with `ok` False."),
    {nullptr, nullptr, 0, nullptr},
};
#undef TORSO_MOTION_FUNCTION

// Fetches the arm class from vornalt_torso_kinematics and checks that its instances have the
// layout this module reads.
void bind_arm_class() {
  nb::object cls = nb::module_::import_("vornalt_torso_kinematics").attr("VornaltArmKinematics");
  if (!PyType_Check(cls.ptr()) || reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_basicsize <
                                      static_cast<Py_ssize_t>(sizeof(ArmObject))) {
    throw nb::import_error(
        "vornalt_torso_kinematics.VornaltArmKinematics is not the arm class this module reads");
  }
  arm_type = reinterpret_cast<PyTypeObject*>(cls.release().ptr());
}

}  // namespace
}  // namespace vornalt_torso_kinematics::motion

NB_MODULE(vornalt_torso_motion, m) {
  namespace motion = vornalt_torso_kinematics::motion;
  motion::bind_arm_class();
  m.doc() =
      "Pointing safely and in bulk with the arms and neck of vornalt_torso_kinematics: every "
      "joint pair that points along a direction, the pointing Jacobian, the margin to the "
      "stretch limit, and the kinematics over numpy arrays.";
  if (PyModule_AddFunctions(m.ptr(), motion::functions) < 0) throw nb::python_error();
}
