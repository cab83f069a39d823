// The model objects of the shape engine: shape models (KY_TYPE_SHAPE_MODEL),
// pattern and fast models (KY_TYPE_PATTERN_MODEL, KY_TYPE_FAST_MODEL) and
// the shape handles of part location (KY_TYPE_SHAPE_HANDLE). All four are
// one class with their type code: the engine's data, the template image and
// its domain (handed out under handles of their own, released with the
// model) and the clutter region as it was given.
#pragma once

#include <memory>

#include "kyvision/core/core.hpp"
#include "kyvision/match/shape_engine.hpp"

namespace ky::match {

class ShapeModelObj final : public Object {
public:
    explicit ShapeModelObj(int32_t type) : type_(type) {}
    ~ShapeModelObj() override;
    int32_t type() const override { return type_; }
    ObjPtr clone() const override;
    void assign(const Object& src) override;
    void clear() override;
    bool empty() const override { return data.empty(); }

    // Installs a new model (the template and domain get new objects).
    void set(ShapeData d, cv::Mat templ, Region domain);
    const cv::Mat& templ() const { return templ_->mat; }
    const Region& region() const { return region_->re; }
    KyHandle templateHandle();
    KyHandle regionHandle();

    ShapeData data;
    Region clutterRegion;                // as given, relative to clutterAt
    cv::Point2d clutterAt{0, 0};         // the origin when it was set (row, col in the template)

private:
    void dropHandles();
    int32_t type_;
    std::shared_ptr<ImageObj> templ_ = std::make_shared<ImageObj>();
    std::shared_ptr<RegionObj> region_ = std::make_shared<RegionObj>();
};

// The model of a handle (looking through pointer objects) with the type
// wanted (0: any of the four); KY_ERR_EMPTY_OBJECT when it must be filled.
std::shared_ptr<ShapeModelObj> shapeModel(KyHandle h, int32_t type, bool mustBeFilled = true);

}  // namespace ky::match
