// Frame delivery to the host, statistics, session-state reports and stream adaptation of the engine.
