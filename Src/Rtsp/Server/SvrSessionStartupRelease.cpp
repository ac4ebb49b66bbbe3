// What a session lets go once its PLAY reply is out: a playing viewer holds
// its connection, transports and send state for hours, and the records of
// the requests that set it up would otherwise stay with it all that time.
#include "Rtsp/Server/SvrSessionBase.h"

#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Sdp/SdpTextPool.h"
#include "Fundus/Mutex.h"
#include "FlumenLog.h"
#include "Rtsp/RtspInfo.h"
#include "Rtsp/RtspRspParser.h"
#include "Rtsp/ServerStateMachine.h"

#include <new>
#include <string>

namespace Ostrel::Flumen {

namespace {

void dropText(std::string& text) { std::string().swap(text); }

void dropFields(RtspHeaderFields& fields) { RtspHeaderFields().swap(fields); }

} // namespace

void dropStartupRecords(RtspInfo& info)
{
    // Kept: the URL (the statistics point at it), the session id, the
    // tracks the SETUPs named (a track TEARDOWN counts the tracks left) and
    // the header edits a reply still applies (headFields, the reply field
    // lists of OPTIONS, DESCRIBE, ANNOUNCE and the parameter requests). A
    // record with nothing left to keep goes whole; a later request of its
    // method makes a fresh one.
    // OPTIONS and ANNOUNCE records: fields, content type and body.
    auto dropPlainRecord = [](auto& record) {
        if (!record.held()) return;
        if (record->rspFields.empty()) {
            record.release();
            return;
        }
        dropFields(record->reqFields);
        dropText(record->contentType);
        dropText(record->body);
    };
    dropPlainRecord(info.options);
    if (info.describe.held()) {
        if (info.describe->rspFields.empty()) {
            info.describe.release();
        } else {
            dropFields(info.describe->reqFields);
            dropText(info.describe->sdp.contentType);
            dropText(info.describe->sdp.body);
            decltype(info.describe->pairs)().swap(info.describe->pairs);
        }
    }
    dropPlainRecord(info.announce);
    if (info.record.held() && info.record->url.empty() && info.record->reqFields.empty() &&
        info.record->rspFields.empty())
        info.record.release();
    // Every SETUP so far has been answered; a later one adds its own reply.
    decltype(info.setupReplies)().swap(info.setupReplies);
    // A SETUP after this one brings a record of its own.
    for (const RtspSetupInfo& setup : info.setupList)
        info.setupTracksReleased.push_back(setup.trackId);
    decltype(info.setupList)().swap(info.setupList);
    info.setupTracksReleased.shrink_to_fit();
    // A later PLAY reads its own request and builds its RTP-Info again. The
    // record stays only for what a later PLAY would read back: the header
    // edits of its reply, or a rate a bad Speed header falls back on.
    dropParameterRecords(info);
    if (info.play.held()) {
        const RtspInfo::Play& play = info.play.view();
        if (play.rspFields.empty() && play.rateHeader == RtspRateHeader::none && !play.speedSet &&
            !play.scaleHeader && play.scale == 1.0) {
            info.play.release();
        } else {
            dropFields(info.play->reqFields);
            dropText(info.play->url);
            decltype(info.play->rtpInfo)().swap(info.play->rtpInfo);
        }
    }
}

void dropParameterRecords(RtspInfo& info)
{
    info.parameter.release();
    if (!info.parameterReply.held())
        return;
    if (info.parameterReply->rspFields.empty()) {
        info.parameterReply.release();
        return;
    }
    dropText(info.parameterReply->reply.contentType);
    dropText(info.parameterReply->reply.body);
}

void CSvrSessionBase::releaseStartupState()
{
    if (m_rtspInfo != nullptr)
        dropStartupRecords(*m_rtspInfo);
    if (m_rspParser != nullptr)
        m_rspParser->releaseText();
    parkSdp();
    // A session that subscribes to no report and traces nothing never reads
    // its reporter again: the reporter (with its component login) goes.
    // The other threads' readers look at the event mask first, so with a
    // mask of 0 none of them touches it.
    // With that mask nothing writes the report's texts either.
    if (m_sessionEvent.eventMask == 0 && m_traceLevel == CRtspUrlParser::traceNone) {
        m_report.state.reset();
        Fundus::CGuard guard(m_textMutex);
        m_report.texts.release();
    }
}

CRtspRspParser* CSvrSessionBase::requestParser()
{
    if (m_rspParser == nullptr) {
        m_rspParser = new (std::nothrow) CRtspRspParser();
        if (m_rspParser != nullptr)
            m_rspParser->setConfig(CRtspRspParser::configScaleKeyFramesOnly, &m_scaleKeyFramesOnly);
    }
    return m_rspParser;
}

void CSvrSessionBase::releaseIdleParser()
{
    // Before the first PLAY the requests come one after another and the
    // parser would only be made again; handlers on other threads use it
    // only while their request is queued.
    if (m_rspParser == nullptr || !m_everPlayed.load() || m_stateMachine == nullptr || !m_stateMachine->idle())
        return;
    delete m_rspParser;
    m_rspParser = nullptr;
}

void CSvrSessionBase::parkSdp()
{
    Fundus::CGuard guard(m_textMutex);
    if (m_sdpParser == nullptr)
        return;
    m_parkedSdp = m_pendingSdp ? std::move(m_pendingSdp) : Corsa::shareSdpText(m_sdpParser->getStream());
    m_pendingSdp.reset();
    delete m_sdpParser;
    m_sdpParser = nullptr;
}

Corsa::CSdpParser* CSvrSessionBase::sdpParser() const
{
    Fundus::CGuard guard(m_textMutex);
    if (m_sdpParser != nullptr && m_pendingSdp) {
        // The text is what a parser wrote, so it parses; on a failure the
        // parser keeps the description it had.
        if (m_sdpParser->attach(m_pendingSdp->c_str(), static_cast<int>(m_pendingSdp->size())) < 0)
            FLUMEN_LOG(logError, "[%p], changed sdp does not parse again\n", static_cast<const void*>(this));
        m_pendingSdp.reset();
    }
    if (m_sdpParser != nullptr || !m_parkedSdp)
        return m_sdpParser;
    auto* parser = new (std::nothrow) Corsa::CSdpParser();
    // The text is what this parser wrote, so it parses again; a parser that
    // cannot be had leaves the SDP parked for the next try.
    if (parser == nullptr || parser->attach(m_parkedSdp->c_str(), static_cast<int>(m_parkedSdp->size())) < 0) {
        delete parser;
        return nullptr;
    }
    m_sdpParser = parser;
    m_parkedSdp.reset();
    return m_sdpParser;
}

std::string CSvrSessionBase::sdpText() const
{
    Fundus::CGuard guard(m_textMutex);
    if (m_pendingSdp)
        return *m_pendingSdp;
    if (m_sdpParser != nullptr)
        return m_sdpParser->getStream();
    return m_parkedSdp ? *m_parkedSdp : std::string();
}

void CSvrSessionBase::noteUserAgent()
{
    if (m_rtspInfo == nullptr)
        return;
    std::string agent;
    findHeader(m_rtspInfo->describe->reqFields, "User-Agent", agent);
    Fundus::CGuard guard(m_textMutex);
    m_userAgent.swap(agent);
}

std::string CSvrSessionBase::userAgentText() const
{
    Fundus::CGuard guard(m_textMutex);
    return m_userAgent;
}

} // namespace Ostrel::Flumen
