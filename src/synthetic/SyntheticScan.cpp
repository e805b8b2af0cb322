/*
 * Builds a scan of a known scene by ray casting, so that a calibration error of known size can be
 * found again in the points. The constructor sets up a calibration from the stored parameters,
 * keeps a second transform holding the true value, sends each cell's true beam into the scene and
 * places the resulting distance through the stored calibration. Scene shapes answer rays and
 * distances in their own frame; SyntheticScan turns rays and points into that frame and normals
 * back. writeRawFolder takes the same idea through a recording on disk, which it writes twice
 * because the encoder angles are known only after a load.
 */
#include "synthetic/SyntheticScan.h"

#include "bus/VarnelBusLiteMessage.h"
#include "rawscan/writer/Scan2DataWriteInterf.h"
#include "scan/Scan2DataBase.h"
#include "synthetic/AngularRecords.h"
#include "synthetic/RecordingGrid.h"
#include "synthetic/ScanLineGenerator.h"
#include "synthetic/synthetic_stream.h"

#include "host/model/ModelContext.h"
#include "host/model/Models.h"
#include "host/scanner/ScannerParam.h"

#include <algorithm>
#include <map>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <stdexcept>
#include <thread>

namespace kelvo::test {

namespace {

constexpr double PI = std::numbers::pi;

// Azimuth runs clockwise seen from above, hence the minus on y: 90 degrees at elevation 0 gives
// (0, -1, 0). The result has unit length.
SceneVec direction(double azimuth, double elevation)
{
    return SceneVec(std::cos(elevation) * std::cos(azimuth), -std::cos(elevation) * std::sin(azimuth),
                    std::sin(elevation));
}

// Splits the value over the first two channels, low byte first: 1800 becomes 8 and 7 (7 * 256 +
// 8). The last channel stays 0, without the COLOR_FLAG that marks the coloured cells.
Kr_1_1::Color4d<unsigned char> reflectanceColor(int v)
{
    return Kr_1_1::Color4d<unsigned char>(static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>((v >> 8) & 0xFF),
                                          0, 0);
}

} // namespace

SceneTexture::SceneTexture(double base, int blobs, uint64_t seed) : base_(base)
{
    // Blob centres spread over the room, seeded.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-6.0, 6.0);
    for (int i = 0; i < blobs; ++i) {
        // Separate declarators fix the order of the draws. As arguments of one call they could be
        // evaluated in any order, and a seed would not give the same centres everywhere. The
        // factor 0.3 keeps z within 1.8 m of zero.
        const double x = u(rng), y = u(rng), z = u(rng) * 0.3;
        centres_.emplace_back(x, y, z);
    }
}

double SceneTexture::value(const SceneVec& p) const
{
    // Only a texture without blobs returns the base value; with blobs the base has no effect.
    if (centres_.empty())
        return base_;
    // The value falls off with a 0.3 m scale, between 300 and 1800.
    double nearest = std::numeric_limits<double>::infinity();
    for (const SceneVec& c : centres_)
        nearest = std::min(nearest, (p - c).squaredLength());
    // Squared lengths save the root, so the scale is squared too: 0.09 is 0.3 * 0.3. On a centre
    // the value is 1800, at 0.3 m about 852, and far away it tends to 300.
    return 300.0 + 1500.0 * std::exp(-nearest / 0.09);
}

// The normal is brought to unit length here because distance() uses the dot product with it
// directly as metres.
ScenePlane::ScenePlane(const SceneVec& point, const SceneVec& normal, SceneTexture texture)
    : point_(point), normal_(normal.normalized()), texture_(texture)
{
}

std::optional<SceneHit> ScenePlane::intersect(const SceneVec& origin, const SceneVec& dir) const
{
    const double den = dir.dot(normal_);
    // A ray parallel to the plane has no single crossing, and dividing by den would give infinity
    // or NaN.
    if (std::fabs(den) < 1e-15)
        return std::nullopt;
    const double t = (point_ - origin).dot(normal_) / den;
    // Written as a negated comparison so that a NaN is rejected together with planes behind the
    // origin or through it.
    if (!(t > 0.0))
        return std::nullopt;
    // The normal is turned to face the ray's origin, whichever side of the plane the ray comes
    // from.
    return SceneHit{t, den < 0.0 ? normal_ : -normal_, texture_.value(origin + dir * t)};
}

double ScenePlane::distance(const SceneVec& p) const { return std::fabs((p - point_).dot(normal_)); }

SceneBox::SceneBox(const SceneVec& centre, const SceneVec& halfSize, double yaw, bool inside, SceneTexture texture,
                   std::vector<Hole> topHoles, std::vector<std::pair<Hole, double>> floorPatches)
    : centre_(centre), half_(halfSize), cos_(std::cos(yaw)), sin_(std::sin(yaw)), inside_(inside), texture_(texture),
      holes_(std::move(topHoles)), patches_(std::move(floorPatches))
{
}

// Moves the centre to the origin and turns by -yaw, so that the faces lie at plus and minus half_
// on each axis.
SceneVec SceneBox::toBox(const SceneVec& p) const
{
    const SceneVec d = p - centre_;
    return SceneVec(cos_ * d.x + sin_ * d.y, -sin_ * d.x + cos_ * d.y, d.z);
}

// The inverse turn of toBox without the shift, since a direction has no position.
SceneVec SceneBox::fromBoxDirection(const SceneVec& d) const
{
    return SceneVec(cos_ * d.x - sin_ * d.y, sin_ * d.x + cos_ * d.y, d.z);
}

// Clips the ray against the three pairs of faces in the box's frame: the latest entry and the
// earliest exit bound the part inside. With the eye at x = -1 in a room of half size 5, a ray
// along +x gets -4 and 6, and the room's hit is at 6.
std::optional<SceneHit> SceneBox::intersect(const SceneVec& origin, const SceneVec& dir) const
{
    const SceneVec o = toBox(origin);
    // The turn of toBox without subtracting the centre. It keeps lengths, so a t found in the
    // box's frame is valid for the original ray too.
    const SceneVec d(cos_ * dir.x + sin_ * dir.y, -sin_ * dir.x + cos_ * dir.y, dir.z);
    double tNear = -std::numeric_limits<double>::infinity(), tFar = std::numeric_limits<double>::infinity();
    int axisNear = -1, axisFar = -1;
    for (int a = 0; a < 3; ++a) {
        // A ray running along a pair of faces never crosses them: it misses if it starts outside
        // them, otherwise this axis sets no limit.
        if (std::fabs(d[a]) < 1e-300) {
            if (o[a] < -half_[a] || o[a] > half_[a])
                return std::nullopt;
            continue;
        }
        double t0 = (-half_[a] - o[a]) / d[a], t1 = (half_[a] - o[a]) / d[a];
        // For a negative direction component the upper face is met first, so the two crossings
        // change places.
        if (t0 > t1)
            std::swap(t0, t1);
        if (t0 > tNear) {
            tNear = t0;
            axisNear = a;
        }
        if (t1 < tFar) {
            tFar = t1;
            axisFar = a;
        }
    }
    if (tNear > tFar)
        return std::nullopt;
    // From inside, the visible face is the one the ray leaves through; from outside, the one it
    // enters. An outside box therefore gives no hit to a ray that starts within it, as its entry
    // lies behind.
    const double t = inside_ ? tFar : tNear;
    const int axis = inside_ ? axisFar : axisNear;
    if (!(t > 0.0) || axis < 0)
        return std::nullopt;
    SceneVec n;
    n[static_cast<size_t>(axis)] = d[axis] > 0.0 ? -1.0 : 1.0;  // against the ray
    const SceneVec p = origin + dir * t;
    double reflectance = texture_.value(p);
    // The rectangles are compared with the hit in the caller's coordinates, not the box's, so they
    // stay aligned with the scene's x and y axes whatever the yaw.
    if (inside_ && axis == 2) {
        const auto in = [&p](const Hole& h) { return p.x >= h.x0 && p.x <= h.x1 && p.y >= h.y0 && p.y <= h.y1; };
        // A ray through a hole reports no hit at all, which leaves other primitives free to supply
        // one.
        if (d.z > 0.0 && std::any_of(holes_.begin(), holes_.end(), in))
            return std::nullopt;
        // Where patches overlap, the last one in the list decides the reflectance.
        if (d.z < 0.0)
            for (const auto& [h, r] : patches_)
                if (in(h))
                    reflectance = r;
    }
    return SceneHit{t, fromBoxDirection(n), reflectance};
}

// Combines the distance outside the box with the negative depth inside it; the absolute value
// makes it the distance to the surface from either side. At the centre of a box of half size (5,
// 4, 1.6) it is 1.6. Holes count as surface here.
double SceneBox::distance(const SceneVec& p) const
{
    const SceneVec b = toBox(p);
    const SceneVec q(std::fabs(b.x) - half_.x, std::fabs(b.y) - half_.y, std::fabs(b.z) - half_.z);
    const double outside = SceneVec(std::max(q.x, 0.0), std::max(q.y, 0.0), std::max(q.z, 0.0)).length();
    return std::fabs(outside + std::min(std::max({q.x, q.y, q.z}), 0.0));
}

std::vector<std::unique_ptr<ScenePrimitive>> SyntheticScan::seamRoom(uint64_t seed)
{
    std::vector<std::unique_ptr<ScenePrimitive>> s;
    // The room [0, 10] x [0, 8] x [0, 3.2] seen from (4, 3, 1.5), turned 30 degrees about z.
    const double yaw = PI / 6.0;
    // The centre (5, 4, 1.6) less the eye (4, 3, 1.5). The scanner stands at the scene's origin,
    // so this offset is then turned by the room's yaw.
    const SceneVec c(1.0, 1.0, 0.1);  // room centre minus eye, in the room's frame
    const SceneVec centre(std::cos(yaw) * c.x - std::sin(yaw) * c.y, std::sin(yaw) * c.x + std::cos(yaw) * c.y, c.z);
    // The skylight over strip 0 (azimuth 0 ... 4 degrees, elevation up to 85): x 0.1 ... 1.1.
    const SceneBox::Hole skylight{0.1, 1.1, -0.53, 0.47};
    // The dark floor patch in strip 1 (azimuth near 180 degrees, elevation down to -55).
    const SceneBox::Hole patch{-2.0, -1.2, -0.3, 0.3};
    s.push_back(std::make_unique<SceneBox>(centre, SceneVec(5.0, 4.0, 1.6), yaw, true, SceneTexture{1000.0, 40, seed},
                                           std::vector<SceneBox::Hole>{skylight},
                                           std::vector<std::pair<SceneBox::Hole, double>>{{patch, 50.0}}));
    // A pillar whose edge lies in each strip.
    for (const double azimuth : {7.0, 177.0}) {
        // At 2.5 m and 7 degrees the centre is near (2.48, -0.30). With a half width of 0.2 the
        // pillar starts at about 2.2 degrees, inside the strip of 0 to 4. The height matches the
        // room's, from -1.5 to 1.7.
        const SceneVec at = direction(azimuth * PI / 180.0, 0.0) * 2.5;
        s.push_back(std::make_unique<SceneBox>(SceneVec(at.x, at.y, 0.1), SceneVec(0.2, 0.2, 1.6), 0.0, false,
                                               SceneTexture{800.0, 0, seed}));
    }
    return s;
}

namespace {

// The scene's roll about the scanner's x axis: the scene's coordinates of a scanner vector.
SceneVec unroll(const SceneVec& v, double roll)
{
    // A turn by -roll about x; calling it with -roll undoes it, which intersect uses for the
    // normal.
    const double c = std::cos(roll), s = std::sin(roll);
    return SceneVec(v.x, c * v.y + s * v.z, -s * v.y + c * v.z);
}

} // namespace

// Takes and returns scanner coordinates. The ray is turned into the scene's frame, the nearest hit
// of the primitives wins, and only its normal needs turning back because a rotation leaves t
// unchanged.
std::optional<SceneHit> SyntheticScan::intersect(const SceneVec& originIn, const SceneVec& dirIn) const
{
    const double roll = sceneRoll();
    const SceneVec origin = unroll(originIn, roll), dir = unroll(dirIn, roll);
    std::optional<SceneHit> best;
    for (const auto& p : scene) {
        const std::optional<SceneHit> h = p->intersect(origin, dir);
        if (h && (!best || h->t < best->t))
            best = h;
    }
    // The room gives no hit through the skylight; a pillar may still be in front.
    if (best)
        best->normal = unroll(best->normal, -roll);
    return best;
}

// Turning the point is enough, since a rotation keeps distances. An empty scene gives infinity.
double SyntheticScan::distanceToScene(const SceneVec& pIn) const
{
    const SceneVec p = unroll(pIn, sceneRoll());
    double d = std::numeric_limits<double>::infinity();
    for (const auto& s : scene)
        d = std::min(d, s->distance(p));
    return d;
}

double SyntheticScan::sceneRoll() const { return options.makeScene ? 0.0 : options.sceneRoll; }

// The check keeps the index within the five parameters, as options is public and can change after
// construction.
double SyntheticScan::trueValue() const { return options.dof >= 0 && options.dof < 5 ? options.parameters[options.dof] : 0.0; }
double SyntheticScan::storedValue() const { return trueValue() + options.delta; }

// The order matters: the calibration and its cache must stand before truth() can be asked for a
// cell, and both transforms must be set before the points are filled. Unusable sizes or degrees of
// freedom throw std::invalid_argument, later failures std::runtime_error.
SyntheticScan::SyntheticScan(const SyntheticScanOptions& o)
    : options(o), scene(o.makeScene ? o.makeScene(o.seed) : seamRoom(o.seed))
{
    // The columns are split evenly over two halves, so an odd count has no valid layout.
    if (o.columns < 4 || o.columns % 2 != 0 || o.rows < 4)
        throw std::invalid_argument("synthetic scan: the size must be an even column count and at least 4 rows");
    if (o.dof < 0 || o.dof > 4)
        throw std::invalid_argument("synthetic scan: the degree of freedom must be 0 ... 4");
    using D = Tz::Scan2DataAnglesDataAccess;
    SyntheticAngularScanSetup setup;
    setup.rowsPerHalf = static_cast<uint32_t>(o.rows);
    setup.columnsPerHalf = static_cast<uint32_t>(o.columns / 2);
    // R rows over 150 degrees from +90 down: a row step of 2 pi S / N.
    setup.subsample = 4;
    // Without a row step, N = 2.4 * R * S makes R rows cover 150 degrees: 300 rows with S = 4 give
    // 2880 pulses and a step of 0.5 degrees. With a row step the same relation is solved for N.
    setup.pulses = o.rowStep > 0.0 ? static_cast<uint32_t>(std::lround(2.0 * PI * setup.subsample / o.rowStep))
                                   : static_cast<uint32_t>(std::lround(2.4 * o.rows * setup.subsample));
    setup.rowStartAngle = o.rowTop;
    setup.snapshotEvery = 0;
    setup.turn = o.turn > 0.0 ? o.turn : PI + o.overlap;
    double stored[5];
    // Only the chosen degree of freedom carries delta; the calibration is built from these stored
    // values.
    for (int i = 0; i < 5; ++i)
        stored[i] = o.parameters[i] + (i == o.dof ? o.delta : 0.0);
    // Parameter 0 is handed over as the trigger offset, while 1 to 4 go to the model's base
    // values.
    setup.triggerOffset = stored[0];
    for (int i = 1; i < 5; ++i)
        setup.model.base[static_cast<size_t>(i)] = stored[i];
    // Keys outside 5 to 15 are ignored; 0 to 4 come from parameters alone.
    for (const auto& [dof, value] : o.moreParameters)
        if (dof >= 5 && dof < 16)
            setup.model.base[static_cast<size_t>(dof)] = value;
    synthetic = std::make_unique<SyntheticAngularScan>(setup);

    scan = o.makeStore ? o.makeStore() : Kr_1_1::SmartPtr<Tz::Scan2DataXYZ>(new Tz::Scan2DataXYZ());
    scan->validateData();
    // A duplicate takes the beam attributes, so the record held by synthetic stays as it was.
    Kr_1_1::SmartPtr<Tz::ScannerParam> record(static_cast<Tz::ScannerParam*>(synthetic->record->duplicate()));
    if (auto* sensor = record->getContainer(2)) {
        const std::pair<uint32_t, double> beam[] = {{163, o.beamWaist}, {164, o.wavelength}, {165, o.smearFactor}};
        for (const auto& [attr, value] : beam)
            if (value > 0.0)
                sensor->set<double>(attr, value);
    }
    if (scan->setScannerParam(Kr_1_1::SmartPtr<const Tz::ScannerParam>(record.get())) != 0)
        throw std::runtime_error("synthetic scan: the scanner parameters were refused");
    calib = new Tz::Scan2DataCalib(&synthetic->info);
    synthetic->replay(*calib);
    // truth() reads its mirror angles through getCachedTheta, so construction stops when there is
    // no cache.
    if (!calib->setupCache(synthetic->info.viewDef, &synthetic->info, synthetic->info.loadSubsample))
        throw std::runtime_error("synthetic scan: no calibration cache");
    scan->setCalib(calib);
    storedTrafo = calib->getScan2DataAngles();
    // Starting from the stored transform leaves exactly one difference. For degree 0 with delta
    // 5e-4 the stored value is 1.7e-3 and the true one 1.2e-3.
    trueTrafo = storedTrafo;
    trueTrafo.set(static_cast<D::DegreesOfFreedom>(o.dof), trueValue());

    object = new Tz::PtSetObject();
    object->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(scan.get()));
    if (o.distanceCalibration) {
        distCalib = new Tz::Scan2DataDistCalib();
        distCalib->setScanCalib(Kr_1_1::SmartPtr<const Tz::Scan2DataCalib>(calib.get()));
        distCalib->adjustParamTo(scan->getScannerParam());
        distCalib->prepareForCalibration(false);
        scan->setDistCalib(distCalib);
    }
    // Calibration and scene are complete at this point, which is all that writeRawFolder needs.
    if (!o.load)
        return;

    // Maps for lookup in the cell loop. Their keys are (column, row), the reverse of the (row,
    // column) order of truth and setScanPt.
    std::map<std::pair<int, int>, uint16_t> reflectances(o.reflectances.begin(), o.reflectances.end());
    std::map<std::pair<int, int>, std::array<uint8_t, 3>> colours(o.colours.begin(), o.colours.end());
    // hardware_concurrency may return 0, which the lower bound turns into one thread.
    const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    // Each thread takes every threads-th row from its own first one, so no two write the same
    // cell. Each also has its own generator, so the noise of a cell depends on the number of
    // threads as well as on the seed.
    const auto band = [&](int first) {
        std::mt19937_64 rng(o.seed * 7919 + static_cast<uint64_t>(first));
        // The distribution requires a positive deviation; the 1.0 is never drawn from when there
        // is no range noise.
        std::normal_distribution<double> noise(0.0, o.rangeNoise > 0.0 ? o.rangeNoise : 1.0);
        for (int row = first; row < o.rows; row += threads)
            for (int col = 0; col < o.columns; ++col) {
                Tz::Scan2DataBase::ScanPt p;
                CellTruth t = truth(row, col);
                // Runs on several threads at once, so the beam model must allow concurrent calls.
                // As hit is tested again below, the model can also drop a point by clearing it.
                if (t.hit && o.beamModel)
                    o.beamModel(*this, t);
                const std::pair<int, int> cell{col, row};
                if (t.hit && !o.nulledCells.count(cell)) {
                    double raw = t.rawDistance;
                    if (o.rangeNoise > 0.0)
                        raw += noise(rng);
                    Kr_1_1::Vec3d<float> position;
                    // Here the calibration error enters: the distance was measured along the true
                    // beam, but the point is placed through the stored calibration.
                    calib->getCartPointFromRowColAndRawDistance(row, col, raw, position);
                    p.setPosition(position);
                    int r = static_cast<int>(std::lround(std::clamp(t.reflectance, 0.0, 2047.0)));
                    // A replacement is taken as given, without the clamp to 2047 applied to the
                    // scene's value.
                    if (const auto it = reflectances.find(cell); it != reflectances.end())
                        r = it->second;
                    p.color = reflectanceColor(r);
                    if (const auto it = colours.find(cell); it != colours.end()) {
                        p.color = Kr_1_1::Color4d<unsigned char>(it->second[0], it->second[1], it->second[2],
                                                                 Kr_1_1::Color4d<unsigned char>::COLOR_FLAG);
                    }
                }
                // Cells without a hit and nulled cells are written too, as a default point.
                scan->setScanPt(row, col, p);
            }
    };
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t)
        workers.emplace_back(band, t);
    // The calling thread does the first band itself, and the others are joined before the modified
    // flag is cleared, so no cell is written after that.
    band(0);
    for (std::thread& w : workers)
        w.join();
    scan->setModifiedData(false);
}

SyntheticScan::~SyntheticScan()
{
    if (object)
        object->setPointSet(nullptr);
}

// The encoder angles come from the stored calibration, the beam from the true transform. Without a
// hit within maxRange the angles and the beam are still filled, while hit stays false and the
// distance 0.
SyntheticScan::CellTruth SyntheticScan::truth(int row, int column) const
{
    CellTruth t;
    const Tz::ScanHalf half = calib->getScanHalfFromColumn(column);
    t.phiE = calib->getPhiNonAxisCompensated(row, column, true, &half);
    t.alphaE = calib->getCachedTheta(half, row);
    trueTrafo.getBeamInLCS(t.phiE, t.alphaE, false, t.origin, t.direction);
    const std::optional<SceneHit> h = intersect(t.origin, t.direction);
    if (h && h->t <= options.maxRange) {
        t.hit = true;
        t.rawDistance = h->t;
        t.point = t.origin + t.direction * h->t;
        t.reflectance = h->reflectance;
    }
    return t;
}

namespace {

// One recording of the grid through the scan data writer, raw-record's way; cells (row-major)
// of metres (0: no distance) and grey values, or a flat 5 m with none.
void recordGrid(const std::filesystem::path& dir, const RecordingGrid& grid, const double (&stored)[5],
                const std::map<int, double>& more, const std::vector<double>* metres,
                const std::vector<uint16_t>* greys)
{
    using D = Tz::Scan2DataAnglesDataAccess;
    RecordingScan rs = makeRecordingScan(grid.rows, grid.columns(), grid.mode);
    {
        const Kr_1_1::SmartPtr<Tz::ScannerParam> record = rs.scan->getScannerParamNonConst();
        if (Tz::AttrContainer* sensor = record->getContainer(2))
            sensor->set<int32_t>(82, 5);
        AngularRecordValues values{};
        for (int i = 0; i < 5; ++i)
            values.base[static_cast<size_t>(i)] = stored[i];
        // Degrees of freedom that are not given remain 0 and are written as 0 below.
        for (const auto& [dof, value] : more)
            if (dof >= 5 && dof < 16)
                values.base[static_cast<size_t>(dof)] = value;
        for (D::DegreesOfFreedom d : D::degreesOfFreedom) {
            const auto loc = D::getAttributeLocation(d, D::BASE_VALUE);
            Tz::AttrContainer* field = record->getContainer(loc.field);
            if (!field)
                throw std::runtime_error("synthetic recording: the record has no field " + std::to_string(loc.field));
            const double v = values.base[static_cast<size_t>(d)];
            if (loc.component < 0) {
                field->set<double>(loc.attr, v);
            } else {
                // The vector is read before it is written because its other components can belong
                // to other degrees of freedom; starting from a new one would wipe them.
                Kr_1_1::Vec3d<double> vec = field->getAttr<Kr_1_1::Vec3d<double>>(loc.attr)
                                                ? field->getAttrValue<Kr_1_1::Vec3d<double>>(loc.attr)
                                                : Kr_1_1::Vec3d<double>();
                vec[static_cast<size_t>(loc.component)] = v;
                field->set<Kr_1_1::Vec3d<double>>(loc.attr, vec);
            }
        }
    }
    // The distance calibration shares the record's calibration version: the writer stores its
    // version, and a load takes the angle model for version 5 and above only.
    rs.distCalib->setCalibVersion(5);
    // Stream distances in 0.1 mm: whole millimetres would show as seam-line errors.
    rs.distCalib->setDistFactor(0.1);
    ScanLineGenerator gen(grid.rows, grid.columns(), grid.mode);
    applyRecordingGrid(rs, grid, gen);
    const RecordingCell cell = recordingCells(grid);
    const int columns = grid.columns();
    // Maps a line and a position to the row-major cell number, or -1 when the position belongs to
    // no cell. With 720 columns, row 2 and column 5 give 1445.
    const auto index = [cell, columns](uint32_t line, uint32_t i) -> int64_t {
        int row = 0, col = 0;
        return cell(line, i, row, col) ? int64_t{row} * columns + col : -1;
    };
    const auto metresAt = [index, metres](uint32_t line, uint32_t i) -> double {
        const int64_t k = index(line, i);
        return k < 0 ? 0.0 : metres ? (*metres)[static_cast<size_t>(k)] : 5.0;
    };
    const auto greyAt = [index, greys](uint32_t line, uint32_t i) -> uint16_t {
        const int64_t k = index(line, i);
        return k < 0 ? uint16_t{0} : greys ? (*greys)[static_cast<size_t>(k)] : uint16_t{1000};
    };
    auto scene = std::make_shared<ScanLineScene>();
    // Metres times 10000 give tenths of a millimetre, matching the distance factor of 0.1: 5 m
    // becomes 50000.
    scene->distance = [metresAt](int line, int i) {
        return static_cast<uint32_t>(std::lround(metresAt(static_cast<uint32_t>(line), static_cast<uint32_t>(i)) * 10000.0));
    };
    scene->grey = [greyAt](int line, int i) { return greyAt(static_cast<uint32_t>(line), static_cast<uint32_t>(i)); };
    scene->referenceGrey = [](int) { return uint16_t{1000}; };
    scene->automationTime = [](int line) { return static_cast<uint64_t>(line + 1) * 5000u; };
    gen.setScene(scene);
    // The stream must carry the same values as the generated lines. Distances are cut to 23 bits,
    // about 838 m, and a grey value is shifted up one bit within 12, so 2047 is the largest that
    // fits.
    SyntheticStreamConfig config = recordingStream(
        grid, 0,
        [metresAt](uint32_t line, uint32_t i) { return static_cast<uint32_t>(std::lround(metresAt(line, i) * 10000.0)) & 0x7FFFFFu; },
        [greyAt](uint32_t line, uint32_t i) { return uint32_t{greyAt(line, i)} << 1 & 0xFFFu; });

    Kr_1_1::SmartPtr<Tz::Scan2DataWriteInterf> writer(new Tz::Scan2DataWriteInterf());
    writer->setDistCalib(rs.distCalib.get());
    writer->setScanData(rs.scan.get());
    writer->setCalib(rs.calib.get());
    writer->setColOperationMode(Tz::ScanLineCodeInfo::BOTH_HALVES);
    std::string failure;
    // Keeps the first failure only. The later steps still run, so the writer is closed before the
    // error is thrown.
    const auto check = [&failure](const char* step, int code) {
        if (code != 0 && failure.empty())
            failure = std::string(step) + " gave " + std::to_string(code);
    };
    if (const int r = writer->open(Kr_1_1::String(dir.string()), false))
        throw std::runtime_error("synthetic recording: the writer's open gave " + std::to_string(r));
    check("startAppend", writer->startAppend(-1, -1));
    int64_t appended = -1;
    config.sink = [&](const Tz::VarnelBusLiteMessage& m, int64_t line) {
        // The first message of a new line appends that line to the writer before any of its
        // frames; further messages of the line add frames only.
        if (line > appended) {
            appended = line;
            gen.setLine(static_cast<int>(line));
            check("append", writer->append(gen));
        }
        check("frames", writer->appendScanDataStream(m));
    };
    {
        // The scope ends the stream before the writer is told that the scan is complete. Its sink
        // holds references to locals of this function, so it must not outlive them.
        const SyntheticStream stream(std::move(config));
    }
    check("informScanCompleted", writer->informScanCompleted(false));
    check("close", writer->close());
    if (!failure.empty())
        throw std::runtime_error("synthetic recording: the writer's " + failure);
}

} // namespace

// Records the grid twice. The first pass, at a flat 5 m, is loaded to learn each cell's encoder
// angles; the second holds the scene's distances along the true beams of those angles. The stored
// parameters are the same in both.
void SyntheticScan::writeRawFolder(const std::filesystem::path& dir, const SyntheticScanOptions& setup)
{
    using D = Tz::Scan2DataAnglesDataAccess;
    SyntheticScanOptions o = setup;
    // Only the scene, its roll and the true value are used from this object, so its points need
    // not be filled.
    o.load = false;
    const SyntheticScan scene(o);
    const std::filesystem::path folder = std::filesystem::absolute(dir);
    if (std::filesystem::exists(folder))
        throw std::runtime_error("synthetic recording: " + folder.string() + " exists");
    // Half a revolution and the overlap: both halves see both seams.
    const RecordingGrid grid{o.rows, o.columns / 2, 0, std::numbers::pi + o.overlap};
    double stored[5];
    for (int i = 0; i < 5; ++i)
        stored[i] = o.parameters[i] + (i == o.dof ? o.delta : 0.0);

    // The encoder angles a load gives the cells, from a load of the same grid.
    recordGrid(folder, grid, stored, o.moreParameters, nullptr, nullptr);
    // Cells not reached below keep 0, which recordGrid writes as no distance.
    std::vector<double> metres(static_cast<size_t>(grid.rows) * static_cast<size_t>(grid.columns()), 0.0);
    std::vector<uint16_t> greys(metres.size(), 0);
    {
        Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> probe(new Tz::Scan2DataXYZ());
        probe->fileInfo.stringPath = Kr_1_1::String(folder.string());
        if (probe->loadParamsOfScanData() != 0 || !probe->scanDataParam)
            throw std::runtime_error("synthetic recording: the first recording's parameters cannot be read");
        Kr_1_1::SmartPtr<Tz::ScannerParam> copy(static_cast<Tz::ScannerParam*>(probe->scanDataParam->duplicate()));
        probe->setScannerParam(Kr_1_1::SmartPtr<const Tz::ScannerParam>(copy.get()));
        Kr_1_1::SmartPtr<Tz::PtSetObject> holder(new Tz::PtSetObject());
        holder->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(probe.get()));
        // The probe is no scan of the project: its load starts no analysis.
        const Kr_1_1::SmartPtr<Tz::ModelContext> context = Tz::Models::context(-1);
        // The flag belongs to a shared context, so its former value is put back right after the
        // load, whether or not the load succeeded.
        const bool disabled = context && context->seamLineAnalysisDisabled;
        if (context)
            context->seamLineAnalysisDisabled = true;
        const int loaded = probe->loadData(0);
        if (context)
            context->seamLineAnalysisDisabled = disabled;
        const Kr_1_1::SmartPtr<Tz::Scan2DataCalib> c = probe->getCalib();
        // The angles below need a valid cache; one is set up here when the load did not leave one.
        if (loaded != 0 || !c || (!c->isCacheValid() && !c->setupCache(probe->getViewDef(), static_cast<const Tz::Scan2DataBase*>(probe.get()), probe->validateLoadSubsample()))) {
            holder->setPointSet(nullptr);
            throw std::runtime_error("synthetic recording: the first recording loads with " + std::to_string(loaded));
        }
        // A cell's encoder angles from its point through the stored parameters; its beam
        // through the true ones.
        const Tz::Scan2DataAnglesTrafo storedAngles = c->getScan2DataAngles();
        Tz::Scan2DataAnglesTrafo trueAngles = storedAngles;
        trueAngles.set(static_cast<D::DegreesOfFreedom>(o.dof), scene.trueValue());
        for (int row = 0; row < grid.rows; ++row)
            for (int col = 0; col < grid.columns(); ++col) {
                const Tz::Scan2DataBase::ScanPt p = probe->getScanPt(row, col);
                // A point at the exact origin means an empty cell and has no direction to derive
                // angles from.
                if (p.x == 0.0f && p.y == 0.0f && p.z == 0.0f)
                    continue;
                const Tz::ScanHalf half = c->getScanHalfFromColumn(col);
                // Runs the stored calibration backwards from point to encoder angles, then the
                // true transform forwards to the beam. A load of the second recording uses the
                // stored parameters again, and so shows the difference.
                const auto enc = storedAngles.getEncAnglesAndRawDistance(SceneVec(p.x, p.y, p.z), half, true);
                SceneVec origin, beam;
                trueAngles.getBeamInLCS(enc.phi(), enc.theta(), false, origin, beam);
                const std::optional<SceneHit> h = scene.intersect(origin, beam);
                if (!h || h->t > o.maxRange)
                    continue;
                const size_t k = static_cast<size_t>(row) * static_cast<size_t>(grid.columns()) + static_cast<size_t>(col);
                metres[k] = h->t;
                // The limit of 2047 keeps the grey value within the stream's field.
                greys[k] = static_cast<uint16_t>(std::lround(std::clamp(h->reflectance, 0.0, 2047.0)));
            }
        holder->setPointSet(nullptr);
    }
    // The second recording goes to the same path, so the first must be gone before the writer
    // opens it.
    std::filesystem::remove_all(folder);
    recordGrid(folder, grid, stored, o.moreParameters, &metres, &greys);
}

} // namespace kelvo::test
