#include "Function/IDiagnosis.h"

#include "HostApiDefaults.h"

namespace Function {

const char* IDiagnosis::IFactory::iid() { return "Function::Diagnosis"; }
IDiagnosis::IFactory::~IFactory() = default;
IDiagnosis::~IDiagnosis() = default;
bool IDiagnosis::hostOperation5() { return reserved(); }
bool IDiagnosis::hostOperation6() { return reserved(); }
bool IDiagnosis::setInfo(const DiagnosisInfo& info) { return reserved(); }
bool IDiagnosis::rev_func29() { return reserved(); }
bool IDiagnosis::rev_func28() { return reserved(); }
bool IDiagnosis::rev_func27() { return reserved(); }
bool IDiagnosis::rev_func26() { return reserved(); }
bool IDiagnosis::rev_func25() { return reserved(); }
bool IDiagnosis::rev_func24() { return reserved(); }
bool IDiagnosis::rev_func23() { return reserved(); }
bool IDiagnosis::rev_func22() { return reserved(); }
bool IDiagnosis::rev_func21() { return reserved(); }
bool IDiagnosis::rev_func20() { return reserved(); }
bool IDiagnosis::rev_func19() { return reserved(); }
bool IDiagnosis::rev_func18() { return reserved(); }
bool IDiagnosis::rev_func17() { return reserved(); }
bool IDiagnosis::rev_func16() { return reserved(); }
bool IDiagnosis::rev_func15() { return reserved(); }
bool IDiagnosis::rev_func14() { return reserved(); }
bool IDiagnosis::rev_func13() { return reserved(); }
bool IDiagnosis::rev_func12() { return reserved(); }
bool IDiagnosis::rev_func11() { return reserved(); }
bool IDiagnosis::rev_func10() { return reserved(); }
bool IDiagnosis::rev_func9() { return reserved(); }
bool IDiagnosis::rev_func8() { return reserved(); }
bool IDiagnosis::rev_func7() { return reserved(); }
bool IDiagnosis::rev_func6() { return reserved(); }
bool IDiagnosis::rev_func5() { return reserved(); }
bool IDiagnosis::rev_func4() { return reserved(); }
bool IDiagnosis::rev_func3() { return reserved(); }
bool IDiagnosis::rev_func2() { return reserved(); }
bool IDiagnosis::rev_func1() { return reserved(); }

} // namespace Function
