#include "Function/IDiagnosis.h"

#include "HostApiDefaults.h"

namespace Function {

const char* IDiagnosis::IFactory::iid() { return "Function::Diagnosis"; }
IDiagnosis::IFactory::~IFactory() = default;
IDiagnosis::~IDiagnosis() = default;
bool IDiagnosis::hostOperation5() { return reserved(); }
bool IDiagnosis::hostOperation6() { return reserved(); }
bool IDiagnosis::setInfo(const DiagnosisInfo& info) { return reserved(); }

} // namespace Function
