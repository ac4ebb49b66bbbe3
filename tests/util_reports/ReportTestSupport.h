/*
 * Gives the reporter tests a way to create a reporter, catch the documents it pushes, and look at
 * JSON by member names. Expected name lists have to be alphabetical, since that is the order
 * keysOf returns.
 */
#pragma once

#include "Component/Component.h"
#include "Flumen/ISessionState.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace ReportTest {

inline std::vector<std::string> keysOf(const Json::Value& object)
{
    return object.isObject() ? object.getMemberNames() : std::vector<std::string>{};
}

// Parse errors are dropped; a test notices bad text through the members it then fails to find.
inline Json::Value parse(const std::string& text)
{
    Json::Value out;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    Json::parseFromStream(builder, in, &out, &errors);
    return out;
}

// A reporter as a session gets it: by component name and class id.
inline Component::TComPtr<Ostrel::Flumen::ISessionState> makeReporter(const char* classId)
{
    return Component::createComponentObject<Ostrel::Flumen::ISessionState>(nullptr, Component::ClassID(classId));
}

// Collects the documents handed to a client reporter's procedure.
struct ReportCollector {
    // Holds copies, so they stay as they were when reported.
    std::vector<Json::Value> reports;
    void onReport(Json::Value& report) { reports.push_back(report); }
    // Bound to this object, which must therefore outlive the reporter using it.
    Ostrel::Flumen::ISessionState::ReportProc proc() { return {&ReportCollector::onReport, this}; }
};

// Both reporters share this set.
const std::vector<std::string> basicInfoKeys = {"channel",     "mediaProtocol", "protocolType", "remoteip",
                                                "remoteport",  "serviceType",   "sessionType",  "streamType"};

} // namespace ReportTest
