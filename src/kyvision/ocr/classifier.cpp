// Character classifiers on OpenCV's machine-learning module.
//
// Support vector machine: C-SVC with a Gaussian (RBF) kernel, C = 10 and
// the kernel's gamma set to one over the mean squared distance between
// samples (the usual scale heuristic; the feature blocks have unit length,
// so it stays near one), several classes one against one (C.-W. Hsu and
// C.-J. Lin, "A comparison of methods for multiclass support vector
// machines", IEEE Trans. Neural Networks 13(2), 2002). The class is the one
// with most pairwise votes; the votes are counted here from the model's
// decision functions (as the module does), which also gives the
// confidence: the winner's share of the votes times the logistic of four
// times its smallest pairwise margin.
//
// Neural network: a multilayer perceptron with one hidden layer, symmetric
// sigmoid units, one output per class (targets +1 and -1), the features
// times 3 as its input (their blocks have unit length already), trained by
// back-propagation sample by sample (D. E. Rumelhart, G. E. Hinton and
// R. J. Williams, "Learning representations by back-propagating errors",
// Nature 323, 1986) with a step of 0.01 and momentum 0.1; `iterations`
// counts passes over the samples. (Resilient propagation fits the training
// fonts faster but reads other fonts far worse.) The class is the largest
// output; the confidence half the gap to the second largest, clipped to
// 0..1.
#include <algorithm>
#include <cmath>
#include <map>

#include <opencv2/core/utility.hpp>

#include "kyvision/ocr/ocr.hpp"

namespace ky::ocr {

namespace {

constexpr int32_t kMaxClasses = 4096;
// The network sees the features times this gain, unscaled: the module's
// own input scaling (to unit variance per feature) blows up features that
// hardly vary in training, such as the ink of a corner pixel.
constexpr double kMlpGain = 3.0;
// How far (in log aspect ratio) a character may lie outside a class's
// training range and still be taken for it.
constexpr double kAspectSlack = 0.2;
// The share of a class's training samples at either end of its aspect
// ratios that its range leaves out.
constexpr double kAspectTrim = 0.10;

cv::Mat featureRows(const std::vector<cv::Mat>& samples, const FeatureSettings& f) {
    cv::Mat x(static_cast<int>(samples.size()), f.count(), CV_32F);
    cv::parallel_for_(cv::Range(0, x.rows), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) features(samples[static_cast<size_t>(i)], f, x.ptr<float>(i));
    });
    return x;
}

double gammaOf(const cv::Mat& x) {
    cv::RNG rng(0x6f63720a);
    double sum = 0;
    int k = 0;
    const int pairs = std::min(4000, x.rows * (x.rows - 1) / 2);
    for (int t = 0; t < pairs; ++t) {
        const int a = rng.uniform(0, x.rows), b = rng.uniform(0, x.rows);
        if (a == b) continue;
        sum += cv::norm(x.row(a), x.row(b), cv::NORM_L2SQR);
        ++k;
    }
    return k && sum > 0 ? k / sum : 1.0;
}

double logistic(double v) { return 1.0 / (1.0 + std::exp(-v)); }

// Whether log aspect ratio v lies within class i's training range.
bool fits(const ClassifierObj& c, int i, double v) {
    const cv::Vec3f& a = c.aspect[static_cast<size_t>(i)];
    return v <= a[1] + kAspectSlack && v >= a[0] - kAspectSlack;
}

}  // namespace

void setModel(ClassifierObj& c, cv::Ptr<cv::ml::StatModel> m, std::string text) {
    std::shared_ptr<SvmTables> t;
    if (c.kind == Kind::Svm) {
        auto svm = m.dynamicCast<cv::ml::SVM>();
        check(svm != nullptr, KY_ERR_INTERNAL);
        t = std::make_shared<SvmTables>();
        t->supportVectors = svm->getSupportVectors();
        t->gamma = svm->getGamma();
        const int n = static_cast<int>(c.classes.size());
        int dfi = 0;
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j, ++dfi) {
                cv::Mat alpha, idx;
                SvmTables::Pair p;
                p.i = i;
                p.j = j;
                p.rho = svm->getDecisionFunction(dfi, alpha, idx);
                alpha.convertTo(alpha, CV_64F);
                idx.convertTo(idx, CV_32S);
                check(alpha.total() == idx.total() && std::isfinite(p.rho), KY_ERR_FILE_FORMAT);
                p.alpha.assign(alpha.ptr<double>(), alpha.ptr<double>() + alpha.total());
                p.sv.assign(idx.ptr<int>(), idx.ptr<int>() + idx.total());
                for (size_t k = 0; k < p.sv.size(); ++k)
                    check(p.sv[k] >= 0 && p.sv[k] < t->supportVectors.rows && std::isfinite(p.alpha[k]), KY_ERR_FILE_FORMAT);
                t->pairs.push_back(std::move(p));
            }
    }
    c.model = std::move(m);
    c.modelText = std::move(text);
    c.svm = std::move(t);
}

void train(ClassifierObj& c, const SamplesObj& s, int32_t iterations, double tolerance) {
    check(c.kind != Kind::None, KY_ERR_EMPTY_OBJECT);
    check(!s.items.empty(), KY_ERR_EMPTY_OBJECT);
    std::map<std::string, int> ids;
    for (const Sample& x : s.items) {
        check(!x.cls.empty(), KY_ERR_BAD_ARGUMENT);  // an unlabelled sample
        ids.emplace(x.cls, 0);
    }
    check(ids.size() >= 2, KY_ERR_BAD_ARGUMENT);
    check(ids.size() <= static_cast<size_t>(kMaxClasses), KY_ERR_TOO_LARGE);
    std::vector<std::string> classes;
    for (auto& [name, id] : ids) {
        id = static_cast<int>(classes.size());
        classes.push_back(name);
    }
    std::vector<cv::Mat> images;
    images.reserve(s.items.size());
    for (const Sample& x : s.items) images.push_back(x.image->mat);
    const cv::Mat x = featureRows(images, c.feat);
    const int n = static_cast<int>(classes.size());

    cv::Ptr<cv::ml::StatModel> model;
    if (c.kind == Kind::Svm) {
        cv::Mat labels(x.rows, 1, CV_32S);
        for (int i = 0; i < x.rows; ++i) labels.at<int>(i) = ids[s.items[static_cast<size_t>(i)].cls];
        auto svm = cv::ml::SVM::create();
        svm->setType(cv::ml::SVM::C_SVC);
        svm->setKernel(cv::ml::SVM::RBF);
        svm->setGamma(gammaOf(x));
        svm->setC(10);
        svm->setTermCriteria(cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100000, tolerance));
        check(svm->train(cv::ml::TrainData::create(x, cv::ml::ROW_SAMPLE, labels)), KY_ERR_INTERNAL);
        model = svm;
    } else {
        cv::Mat targets(x.rows, n, CV_32F, cv::Scalar(-1));
        for (int i = 0; i < x.rows; ++i) targets.at<float>(i, ids[s.items[static_cast<size_t>(i)].cls]) = 1;
        auto mlp = cv::ml::ANN_MLP::create();
        cv::Mat layers = (cv::Mat_<int>(1, 3) << x.cols, c.hidden, n);
        mlp->setLayerSizes(layers);
        mlp->setActivationFunction(cv::ml::ANN_MLP::SIGMOID_SYM);
        mlp->setTrainMethod(cv::ml::ANN_MLP::BACKPROP, 0.01, 0.1);
        mlp->setTermCriteria(cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, iterations, tolerance));
        check(mlp->train(cv::ml::TrainData::create(x * kMlpGain, cv::ml::ROW_SAMPLE, targets), cv::ml::ANN_MLP::NO_INPUT_SCALE),
              KY_ERR_INTERNAL);
        model = mlp;
    }
    std::string text = modelToText(model);
    // Only a finished training changes the classifier.
    ClassifierObj next;
    next.kind = c.kind;
    next.feat = c.feat;
    next.hidden = c.hidden;
    next.classes = std::move(classes);
    // The aspect range leaves out a tenth of the samples at either end: specks
    // or broken strokes in a few training images must not widen a
    // class's range to every shape.
    std::vector<std::vector<float>> ratios(static_cast<size_t>(n));
    const int pix = c.feat.width * c.feat.height;
    for (int i = 0; i < x.rows; ++i)
        ratios[static_cast<size_t>(ids[s.items[static_cast<size_t>(i)].cls])].push_back(x.at<float>(i, pix) / FeatureSettings::kAspectWeight);  // the feature is the weighted logarithm
    next.aspect.assign(static_cast<size_t>(n), cv::Vec3f(0, 0, 0));
    for (size_t i = 0; i < ratios.size(); ++i) {
        std::vector<float>& r = ratios[i];
        std::sort(r.begin(), r.end());
        const size_t trim = static_cast<size_t>(std::floor(kAspectTrim * static_cast<double>(r.size())));
        next.aspect[i] = cv::Vec3f(r[trim], r[r.size() - 1 - trim], r[r.size() / 2]);
    }
    setModel(next, model, std::move(text));
    c.assign(next);
}

std::vector<CharResult> classify(const ClassifierObj& c, const std::vector<cv::Mat>& samples) {
    check(c.kind != Kind::None && c.trained(), KY_ERR_EMPTY_OBJECT);
    std::vector<CharResult> out(samples.size());
    if (samples.empty()) return out;
    const cv::Mat x = featureRows(samples, c.feat);
    const int n = static_cast<int>(c.classes.size());
    const int pix = c.feat.width * c.feat.height;
    if (c.kind == Kind::Svm) {
        const SvmTables& t = *c.svm;
        cv::parallel_for_(cv::Range(0, x.rows), [&](const cv::Range& r) {
            std::vector<double> k(static_cast<size_t>(t.supportVectors.rows));
            std::vector<int> votes(static_cast<size_t>(n));
            std::vector<double> margin(static_cast<size_t>(n));
            for (int s = r.start; s < r.end; ++s) {
                for (int v = 0; v < t.supportVectors.rows; ++v)
                    k[static_cast<size_t>(v)] = std::exp(-t.gamma * cv::norm(x.row(s), t.supportVectors.row(v), cv::NORM_L2SQR));
                std::fill(votes.begin(), votes.end(), 0);
                std::fill(margin.begin(), margin.end(), HUGE_VAL);
                for (const auto& p : t.pairs) {
                    double sum = -p.rho;
                    for (size_t q = 0; q < p.sv.size(); ++q) sum += p.alpha[q] * k[static_cast<size_t>(p.sv[q])];
                    ++votes[static_cast<size_t>(sum > 0 ? p.i : p.j)];
                    margin[static_cast<size_t>(p.i)] = std::min(margin[static_cast<size_t>(p.i)], sum);
                    margin[static_cast<size_t>(p.j)] = std::min(margin[static_cast<size_t>(p.j)], -sum);
                }
                // Most votes, then the larger smallest margin; among the
                // classes whose training aspect ratios fit, when one does.
                const double v = x.at<float>(s, pix) / FeatureSettings::kAspectWeight;
                int w = -1, any = 0;
                for (int i = 0; i < n; ++i) {
                    auto better = [&](int a, int b) {
                        return votes[static_cast<size_t>(a)] > votes[static_cast<size_t>(b)] ||
                               (votes[static_cast<size_t>(a)] == votes[static_cast<size_t>(b)] &&
                                margin[static_cast<size_t>(a)] > margin[static_cast<size_t>(b)]);
                    };
                    if (better(i, any)) any = i;
                    if (fits(c, i, v) && (w < 0 || better(i, w))) w = i;
                }
                if (w < 0) w = any;
                out[static_cast<size_t>(s)].classId = w;
                out[static_cast<size_t>(s)].confidence =
                    static_cast<double>(votes[static_cast<size_t>(w)]) / (n - 1) * logistic(4 * margin[static_cast<size_t>(w)]);
            }
        });
    } else {
        cv::Mat y;
        c.model->predict(x * kMlpGain, y);
        for (int s = 0; s < x.rows; ++s) {
            const float* o = y.ptr<float>(s);
            const double v = x.at<float>(s, pix) / FeatureSettings::kAspectWeight;
            int w = -1, any = 0;
            for (int i = 0; i < n; ++i) {
                if (o[i] > o[any]) any = i;
                if (fits(c, i, v) && (w < 0 || o[i] > o[w])) w = i;
            }
            if (w < 0) w = any;
            double second = -HUGE_VAL;
            for (int i = 0; i < n; ++i)
                if (i != w) second = std::max(second, static_cast<double>(o[i]));
            out[static_cast<size_t>(s)].classId = w;
            out[static_cast<size_t>(s)].confidence = std::clamp((o[w] - second) / 2, 0.0, 1.0);
        }
    }
    // A character far wider or narrower than every class ever was in
    // training is doubtful whatever the model says.
    for (int s = 0; s < x.rows; ++s)
        if (!fits(c, out[static_cast<size_t>(s)].classId, x.at<float>(s, pix) / FeatureSettings::kAspectWeight)) out[static_cast<size_t>(s)].confidence *= 0.1;
    return out;
}

std::string modelToText(const cv::Ptr<cv::ml::StatModel>& m) {
    cv::FileStorage fs(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_YAML);
    fs << "model" << "{";
    m->write(fs);
    fs << "}";
    return fs.releaseAndGetString();
}

namespace {

int intOf(const cv::FileNode& n) {
    check(n.isInt(), KY_ERR_FILE_FORMAT);
    return static_cast<int>(n);
}

}  // namespace

// The model is parsed only after the sizes it declares agree with the
// classifier's and with the length of the text.
cv::Ptr<cv::ml::StatModel> modelFromText(const std::string& text, Kind kind, int32_t featureCount, int32_t hidden,
                                         int32_t classCount) {
    try {
        cv::FileStorage fs(text, cv::FileStorage::READ | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_YAML);
        check(fs.isOpened(), KY_ERR_FILE_FORMAT);
        const cv::FileNode fn = fs["model"];
        check(fn.isMap(), KY_ERR_FILE_FORMAT);
        if (kind == Kind::Svm) {
            check(intOf(fn["var_count"]) == featureCount && intOf(fn["class_count"]) == classCount, KY_ERR_FILE_FORMAT);
            const int svTotal = intOf(fn["sv_total"]);
            check(svTotal >= 1 && static_cast<double>(svTotal) * featureCount * 2 <= static_cast<double>(text.size()),
                  KY_ERR_FILE_FORMAT);
            const cv::FileNode sv = fn["support_vectors"], df = fn["decision_functions"];
            check(sv.isSeq() && static_cast<int>(sv.size()) == svTotal, KY_ERR_FILE_FORMAT);
            check(df.isSeq() && static_cast<int64_t>(df.size()) == static_cast<int64_t>(classCount) * (classCount - 1) / 2,
                  KY_ERR_FILE_FORMAT);
            for (const auto& v : sv) check(v.isSeq() && static_cast<int>(v.size()) == featureCount, KY_ERR_FILE_FORMAT);
            auto svm = cv::ml::SVM::create();
            svm->read(fn);
            check(svm->isTrained() && svm->getVarCount() == featureCount && svm->getType() == cv::ml::SVM::C_SVC &&
                      svm->getKernelType() == cv::ml::SVM::RBF && std::isfinite(svm->getGamma()) && svm->getGamma() > 0,
                  KY_ERR_FILE_FORMAT);
            const cv::Mat s = svm->getSupportVectors();
            check(s.rows == svTotal && s.cols == featureCount && s.type() == CV_32F && cv::checkRange(s), KY_ERR_FILE_FORMAT);
            return svm;
        }
        const cv::FileNode ls = fn["layer_sizes"];
        check(ls.isSeq() && ls.size() == 3, KY_ERR_FILE_FORMAT);
        check(intOf(ls[0]) == featureCount && intOf(ls[1]) == hidden && intOf(ls[2]) == classCount, KY_ERR_FILE_FORMAT);
        auto mlp = cv::ml::ANN_MLP::create();
        mlp->read(fn);
        check(mlp->isTrained() && mlp->getVarCount() == featureCount, KY_ERR_FILE_FORMAT);
        // Input scaling, the two layers' weights (with the bias row), the
        // output scaling and its inverse.
        const cv::Size want[5] = {{2 * featureCount, 1}, {hidden, featureCount + 1}, {classCount, hidden + 1},
                                  {2 * classCount, 1}, {2 * classCount, 1}};
        for (int i = 0; i < 5; ++i) {
            const cv::Mat w = mlp->getWeights(i);
            check(w.total() == static_cast<size_t>(want[i].area()) && w.depth() == CV_64F && cv::checkRange(w),
                  KY_ERR_FILE_FORMAT);
        }
        return mlp;
    } catch (const cv::Exception&) {
        fail(KY_ERR_FILE_FORMAT);
    }
}

}  // namespace ky::ocr
