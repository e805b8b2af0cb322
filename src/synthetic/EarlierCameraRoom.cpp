/*
 * Builds a synthetic scan of a textured box room and camera pictures of the same room, so that the
 * camera mapping has known poses to be compared with. Both come from one ray caster: the
 * constructor first fills a grid of wall blobs, then casts a ray for each scan cell and each
 * picture pixel, and the wall point that is hit takes its brightness from the board or the grid.
 * The grid must therefore be complete before the first ray. A picture is rendered from its true
 * pose but carries a perturbed matrix, and both poses are kept.
 */
#include "synthetic/EarlierCameraRoom.h"

#include "host/model/AllocMain.h"
#include "host/model/BitmapPS.h"
#include "host/testkit/RecordBuilder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>

namespace kelvo::test {

namespace {

// Half extents along the box's own axes. CENTRE is the middle of the box seen from the scanner,
// which sits at the origin.
constexpr double HALF[3] = {5.0, 4.0, 1.6};
constexpr double CENTRE[3] = {-1.0, -0.5, -0.1};
constexpr double YAW = 0.3;
// Must not be less than the largest blob radius (0.3), or a blob could reach past the neighbouring
// cells that reflectance() searches.
constexpr double CELL = 0.3;
constexpr double WALL = 300.0;
// The board on the +x wall: 8 x 6 squares in (y, z) from its lower left corner, a square's
// width of white around it.
constexpr double SQUARE = 0.1;
constexpr double BOARD_Y0 = 0.1;
constexpr double BOARD_Z0 = -0.2;
constexpr int BOARD_COLS = 8;
constexpr int BOARD_ROWS = 6;

// The two in-plane axes of the faces of an axis.
constexpr int PLANE[3][2] = {{1, 2}, {0, 2}, {0, 1}};

// Rounds up to cover the part cell at the far edge and adds one spare: axis 0 gives 10 / 0.3 =
// 33.3, so 34 + 1 = 35 cells. The constructor and reflectance() both take their row length from
// here, which keeps their cell indices in agreement.
int cellsAlong(int axis)
{
    return int(std::ceil(2.0 * HALF[axis] / CELL)) + 1;
}

} // namespace

EarlierCameraRoom::EarlierCameraRoom(const EarlierCameraRoomOptions& o) : options(o)
{
    // Blobs per face on a grid of CELL: at most one per cell, so a point needs only its 3 x 3
    // neighbourhood.
    std::mt19937_64 rng(o.seed);
    // All draws come from one generator in a fixed order, so a seed repeats its room. An added or
    // reordered draw changes the blobs after it.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    cells_.resize(6);
    for (int face = 0; face < 6; ++face) {
        const int axis = face / 2;
        const int nu = cellsAlong(PLANE[axis][0]);
        const int nv = cellsAlong(PLANE[axis][1]);
        // A negative r2 marks a cell without a blob; about a fifth of the cells stay that way.
        cells_[std::size_t(face)].resize(std::size_t(nu * nv), Blob{0, 0, 0, -1.0, WALL});
        for (int k = 0; k < nu * nv; ++k) {
            if (unit(rng) > 0.8)
                continue;
            // The centre stays inside its own cell. Face 0 has nu = 28, so k = 30 is column 2, row
            // 1, and u falls between -3.4 and -3.1.
            const double u = -HALF[PLANE[axis][0]] + (k % nu + unit(rng)) * CELL;
            const double v = -HALF[PLANE[axis][1]] + (k / nu + unit(rng)) * CELL;
            const double r = 0.05 + 0.25 * unit(rng);
            cells_[std::size_t(face)][std::size_t(k)] = Blob{u, v, 0.0, r * r, 700.0 + 1200.0 * unit(rng)};
        }
    }

    Tz::Scan2DataBase::initStatics();
    // The scan's polar kind, as the plug-in's load registers it.
    static const bool registered = [] {
        // A function-local static is initialised once, so a second room does not register the type
        // again.
        Tz::Scan2DataBase::registerPointSetType();
        return true;
    }();
    (void)registered;
    auto record = host::scanner::RecordBuilder::v6()
                      .sensorType(5)
                      .size(o.rows, o.columns)
                      .rowAngles(-1.2, 1.2)
                      .colAngles(0.0, 2.0 * std::numbers::pi)
                      .build();
    scan = Kr_1_1::SmartPtr<Tz::Scan2DataXYZ>(new Tz::Scan2DataXYZ);
    scan->validateData();
    if (scan->setScannerParam(record) != 0)
        throw std::runtime_error("the scan takes no room record");
    for (int r = 0; r < o.rows; ++r) {
        for (int c = 0; c < o.columns; ++c) {
            // The ray uses the angles the scan itself reports for the cell. With y negated, phi =
            // pi / 2 at theta = 0 looks along -y. The vector has length one, so t is the distance
            // to store.
            const double phi = scan->getPhi(r, c, 10.0);
            const double theta = scan->getTheta(r, c, 10.0);
            const Kr_1_1::Vec3d<double> d(std::cos(theta) * std::cos(phi), -std::cos(theta) * std::sin(phi),
                                          std::sin(theta));
            double t = 0.0;
            const double refl = cast(Kr_1_1::Vec3d<double>(0.0, 0.0, 0.0), d, &t);
            Tz::Scan2DataBase::ScanPt p = scan->getScanPt(r, c);
            p.color = Kr_1_1::Color4d<unsigned char>(0, 0, 0, 0);
            p.color.setRawReflectance(uint16_t(std::lround(refl)));
            scan->setScanPt(r, c, p);
            scan->setDistance(r, c, t);
        }
    }
    object = Kr_1_1::SmartPtr<Tz::PtSetObject>(new Tz::PtSetObject());
    object->setName(Kr_1_1::String(L"Room"), 0);
    object->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(scan.get()));
    interf = Kr_1_1::SmartPtr<Tz::ScanDataInterf>(new Tz::ScanDataInterf(scan.get()));

    const Kr_1_1::Mat4d<double> identity = [] {
        Kr_1_1::Mat4d<double> m{};
        for (int i = 0; i < 4; ++i)
            m(i, i) = 1.0;
        return m;
    }();
    for (int k = 0; k < o.pictures; ++k) {
        const double a = (30.0 + 60.0 * k) * std::numbers::pi / 180.0;
        const Tz::CameraProjection pose = mountPose(a);
        double tx, ty, tz, phi, theta, alpha;
        pose.getExternalParameters(tx, ty, tz, phi, theta, alpha);
        // Only phi and the translation are disturbed; theta, alpha and the internal parameters
        // stay true.
        Tz::CameraProjection start(pose.getInternalParameters(), tx + o.perturbT, ty + o.perturbT, tz + o.perturbT,
                                   phi + o.perturbPhi, theta, alpha);
        Kr_1_1::SmartPtr<Tz::Picture> picture(new Tz::Picture);
        picture->setName(Kr_1_1::String(L"Pic") + Kr_1_1::String::number(k + 1), 0);
        // The image shows the true pose while the matrix set below is the disturbed one; the
        // difference is what a mapping has to recover.
        picture->setBitmap(render(pose, o.width, o.height));
        picture->setDataLoaded(true);
        picture->setHorizontalAngle(a);
        picture->setCameraMatrix(start.getCameraMatrix(), identity, false);
        {
            Tz::AllocMain hold(true);
            Kr_1_1::SmartPtr<Tz::Object> folder = object->findPicturesFolder(true);
            if (!folder || !folder->addChild(Kr_1_1::SmartPtr<Tz::Object>(picture.get()), Tz::Object::ADD_CHILD_48))
                throw std::runtime_error("no pictures folder");
        }
        // The four lists grow together, so index k means the same picture in each.
        pictures.push_back(picture);
        headAngles.push_back(a);
        truth.push_back(pose);
        initial.push_back(start);
    }
}

// Only the first angle follows the head. The shifts and the other two angles are constants, which
// is what makes the mount rigid.
Tz::CameraProjection EarlierCameraRoom::mountPose(double headAngle)
{
    // The camera sits 12 cm beside the axis and 18 cm above the scanner's origin, tilted and
    // rolled a little against the head.
    Tz::CameraProjection p;
    p.setParamsStaticShifts(Kr_1_1::Vec3d<double>(0.0, 0.0, 0.0), Kr_1_1::Vec3d<double>(0.02, 0.12, 0.18),
                            -headAngle, 0.04, 0.01);
    return p;
}

// p is the hit in the box's frame, and u and v are its two in-plane coordinates. Faces are
// numbered 2 * axis for the positive side and 2 * axis + 1 for the negative one, as cast() sets
// them.
double EarlierCameraRoom::reflectance(const Kr_1_1::Vec3d<double>& p, int face, double u, double v) const
{
    if (face == 0) {  // +x: the board
        const double bu = (p.y - BOARD_Y0) / SQUARE;
        const double bv = (p.z - BOARD_Z0) / SQUARE;
        if (bu >= -1.0 && bu < BOARD_COLS + 1.0 && bv >= -1.0 && bv < BOARD_ROWS + 1.0) {
            // The white border has to be handled before the casts below: int(-0.5) is 0, which
            // would count as the first square.
            if (bu < 0.0 || bv < 0.0 || bu >= BOARD_COLS || bv >= BOARD_ROWS)
                return 2000.0;
            // At y = 0.35, z = 0.05 both bu and bv are 2.5, so 2 + 2 is even and the square is
            // dark.
            return ((int(bu) + int(bv)) % 2 == 0) ? 50.0 : 2000.0;
        }
    }
    const int axis = face / 2;
    const int nu = cellsAlong(PLANE[axis][0]);
    const int nv = cellsAlong(PLANE[axis][1]);
    const int cu = int(std::floor((u + HALF[PLANE[axis][0]]) / CELL));
    const int cv = int(std::floor((v + HALF[PLANE[axis][1]]) / CELL));
    double value = WALL;
    for (int dv = -1; dv <= 1; ++dv) {
        for (int du = -1; du <= 1; ++du) {
            const int iu = cu + du;
            const int iv = cv + dv;
            if (iu < 0 || iv < 0 || iu >= nu || iv >= nv)
                continue;
            const Blob& b = cells_[std::size_t(face)][std::size_t(iv * nu + iu)];
            // Where blobs overlap the brightest wins, so the search order does not matter.
            if (b.r2 > 0.0 && (u - b.x) * (u - b.x) + (v - b.y) * (v - b.y) <= b.r2)
                value = std::max(value, b.value);
        }
    }
    return value;
}

// Expects an origin inside the box: the nearest wall plane ahead is then the one the ray hits. The
// turn into the box's frame keeps lengths, so the distance also holds in scanner coordinates.
// Straight up from the scanner, o[2] is 0.1 and the ceiling is hit at 1.6 - 0.1 = 1.5.
double EarlierCameraRoom::cast(const Kr_1_1::Vec3d<double>& origin, const Kr_1_1::Vec3d<double>& direction,
                               double* t) const
{
    const double c = std::cos(YAW), s = std::sin(YAW);
    // Into the box's frame: shift by the centre, turn by -yaw.
    const double ox = origin.x - CENTRE[0], oy = origin.y - CENTRE[1], oz = origin.z - CENTRE[2];
    const double o[3] = {c * ox + s * oy, -s * ox + c * oy, oz};
    const double d[3] = {c * direction.x + s * direction.y, -s * direction.x + c * direction.y, direction.z};
    double best = std::numeric_limits<double>::infinity();
    int face = -1;
    for (int k = 0; k < 3; ++k) {
        // A component near zero runs parallel to that pair of walls and is skipped, which avoids
        // dividing by it.
        if (d[k] > 1e-12) {
            const double tk = (HALF[k] - o[k]) / d[k];
            if (tk < best) {
                best = tk;
                face = 2 * k;
            }
        } else if (d[k] < -1e-12) {
            const double tk = (-HALF[k] - o[k]) / d[k];
            if (tk < best) {
                best = tk;
                face = 2 * k + 1;
            }
        }
    }
    if (face < 0 || !(best > 0.0)) {
        if (t)
            *t = 0.0;
        return 0.0;
    }
    if (t)
        *t = best;
    const Kr_1_1::Vec3d<double> p(o[0] + best * d[0], o[1] + best * d[1], o[2] + best * d[2]);
    const double local[3] = {p.x, p.y, p.z};
    const int axis = face / 2;
    return reflectance(p, face, local[PLANE[axis][0]], local[PLANE[axis][1]]);
}

std::vector<Kr_1_1::Vec3d<double>> EarlierCameraRoom::boardCorners() const
{
    const double c = std::cos(YAW), s = std::sin(YAW);
    std::vector<Kr_1_1::Vec3d<double>> out;
    for (int j = 1; j < BOARD_ROWS; ++j) {
        for (int i = 1; i < BOARD_COLS; ++i) {
            const double bx = HALF[0], by = BOARD_Y0 + i * SQUARE, bz = BOARD_Z0 + j * SQUARE;
            // The reverse of the transform in cast(): turn by +yaw, then add the centre. The first
            // corner, (5, 0.2, -0.1) in the box, becomes about (3.718, 1.169, -0.2).
            out.emplace_back(c * bx - s * by + CENTRE[0], s * bx + c * by + CENTRE[1], bz + CENTRE[2]);
        }
    }
    return out;
}

Kr_1_1::SmartPtr<Tz::BitmapPS> EarlierCameraRoom::render(const Tz::CameraProjection& pose, int width, int height) const
{
    Kr_1_1::SmartPtr<Tz::BitmapPS> bitmap(new Tz::BitmapPS(width, height));
    const Kr_1_1::Mat4d<double> m = pose.getCameraMatrix();
    const Tz::CPInternalParameters& in = pose.getInternalParameters();
    // The camera centre -R^T t and a ray R^T (x_c, y_c, 1).
    const Kr_1_1::Vec3d<double> centre(-(m(0, 0) * m(0, 3) + m(1, 0) * m(1, 3) + m(2, 0) * m(2, 3)),
                                       -(m(0, 1) * m(0, 3) + m(1, 1) * m(1, 3) + m(2, 1) * m(2, 3)),
                                       -(m(0, 2) * m(0, 3) + m(1, 2) * m(1, 3) + m(2, 2) * m(2, 3)));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Focal length and principal point are fractions of the picture's size, so the pixel
            // is divided by width or height first.
            const double xc = (double(x) / width - in.c_u) / in.f_u;
            const double yc = (double(y) / height - in.c_v) / in.f_v;
            Kr_1_1::Vec3d<double> d(m(0, 0) * xc + m(1, 0) * yc + m(2, 0), m(0, 1) * xc + m(1, 1) * yc + m(2, 1),
                                    m(0, 2) * xc + m(1, 2) * yc + m(2, 2));
            const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            d = Kr_1_1::Vec3d<double>(d.x / len, d.y / len, d.z / len);
            const double r = cast(centre, d, nullptr);
            // The wall's 300 becomes 37.4 and is stored as 37; the board's 2000 becomes 249.
            const unsigned g = unsigned(std::lround(std::clamp(r, 0.0, 2047.0) * 255.0 / 2047.0));
            bitmap->setPixel(x, y, Tz::BitmapPS::pack(g, g, g));
        }
    }
    return bitmap;
}

} // namespace kelvo::test
