// Stream modes and outgoing media of the engine: push source, SDP offers, put_frame, track switching.
