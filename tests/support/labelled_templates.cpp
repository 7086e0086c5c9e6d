// The template sets of the labelled corpora: what services, and the systems
// of the Loghub benchmark, write. Slots are filled by labelled_corpora.cpp.
#include "support/labelled_corpora.h"

namespace tarnwick::testing {

// Builds the set on the first call and hands the same object to each caller, ready to be passed to
// generate_corpus. Every entry is a separate label, so two entries that can yield the same text
// would give lines no grouping could tell apart; check for that before adding one. Near twins are
// fine as long as fixed words differ, as in "Worker {thread} started" and "Worker {thread}
// stopped: {err}". Since {err} can be several words long, lines of one label may differ in their
// number of words and still belong in one group.
const TemplateSet& service_templates() {
  // Doubled braces stand for one literal brace, single ones enclose a slot. In
  // "\"misses\":{int}}}" the first closing brace ends the slot and the other two give the brace
  // that ends the JSON object, so a value of 3 ends the line in "misses":3}. Adjacent string
  // literals are joined by the compiler: the comma alone separates templates, and a forgotten one
  // silently merges two labels into one. For the same reason a template split over two source
  // lines needs its space inside the quotes, as after status={status} and before duration={dur}.
  static const TemplateSet set{
      "services",
      {
          "User {user} logged in from {ip}",
          "User {user} logged out after {dur}",
          "Failed to connect to {host}:{port}: {err}",
          "Connection from {ip}:{port} closed",
          "GET {path} returned {status} in {dur}",
          "Cache miss for key {hex}",
          "Scheduled job {app}-nightly to run at {ts}",
          "Uploaded {n} files ({size}) to {url}",
          "Worker {thread} started",
          "Worker {thread} stopped: {err}",
          "Retrying request {uuid} (attempt {n} of 5)",
          "Disk usage on {path} is {pct}%",
          "Certificate for {host} expires in {n} days",
          "Order {int} placed by {user} for {float} EUR",
          "Payment {uuid} declined: {reason}",
          "Received SIGTERM, shutting down",
          "Server listening on {ip}:{port}",
          "Loaded configuration from {path}",
          "Opened database {table} with {n} tables",
          "Slow query took {dur}: \"{sql}\"",
          "Health check passed",
          "Health check failed for {host}: {err}",
          "Session {hex} expired for {email}",
          "Rate limit exceeded for client {ip}",
          "Deleted {int} expired sessions in {dur}",
          "level=info msg=\"request completed\" method={http} path={path} status={status} "
          "duration={dur}",
          "level=warn msg=\"slow upstream\" upstream={host} latency={dur}",
          "level=error msg=\"write failed\" file={path} err=\"{err}\"",
          "event=login user={login} ip={ip} success={bool}",
          "component=scheduler action={verb} pod={pod} node={node}",
          "metric={metric} value={float} unit={unit}",
          "{{\"level\":\"info\",\"ts\":\"{ts}\",\"msg\":\"processed batch\",\"batch\":{int},"
          "\"items\":{n}}}",
          "{{\"level\":\"error\",\"ts\":\"{ts}\",\"msg\":\"failed to publish event\",\"topic\":"
          "\"{topic}\",\"error\":\"{err}\"}}",
          "{{\"level\":\"info\",\"msg\":\"user {login} changed "
          "password\",\"request_id\":\"{uuid}\"}}",
          "{{\"severity\":\"INFO\",\"message\":\"Request finished in {dur}\",\"path\":\"{path}\"}}",
          "{{\"ts\":{int},\"level\":\"debug\",\"msg\":\"cache "
          "stats\",\"hits\":{int},\"misses\":{int}}}",
          "{{\"ts\":{int},\"cpu\":{float},\"mem\":{int},\"host\":\"{host}\"}}",
          "Exception in thread \"{thread}\" java.lang.NullPointerException",
          "\tat {class}.{method}({app}.java:{int})",
          "Caused by: java.io.IOException: {err}",
          "[{thread}] INFO  {class} - Started {app} in {float} seconds (JVM running for {float})",
          "Starting {app} v{version} using Java 21.0.2 with PID {pid}",
          "{ip} - - [{datetime}] \"{http} {path} HTTP/1.1\" {status} {int} \"-\" \"{agent}\"",
          "sshd[{pid}]: Accepted publickey for {login} from {ip} port {port} ssh2",
          "sshd[{pid}]: Invalid user {login} from {ip} port {port}",
          "kernel: Out of memory: Killed process {pid} ({app}) total-vm:{int}kB",
          "CRON[{pid}]: ({login}) CMD ({cmd})",
          "systemd[1]: Started {service}.",
          "dhclient[{pid}]: DHCPACK from {ip} (xid={hexid})",
          "Mounted {path} on /dev/sd{hex7} type {fstype}",
          "Pulling image \"{image}\"",
          "Successfully pulled image \"{image}\" in {dur}",
          "Started container {app}",
          "Back-off restarting failed container {app} in pod {pod}",
          "Readiness probe failed: HTTP probe failed with statuscode: {status}",
          "Liveness probe failed: Get \"http://{ip}:{port}/healthz\": {err}",
          "Created pod: {pod}",
          "Scaled up replica set {app}-{hex7} to {n}",
          "Node {node} status is now: {condition}",
          "Killing container with id containerd://{hex}: {reason}",
      }};
  // The reference stays valid until the statics are destroyed at program exit, so a test may keep
  // it instead of copying the strings. Being const, the set cannot be changed by one test and so
  // alter the corpus of another. Entries without a slot, such as "Health check passed", have
  // nothing to vary, so their lines repeat word for word; a corpus from this set therefore holds
  // duplicate texts under one label, which is intended input for the grouping and not an error in
  // the generator.
  return set;
}

// Keeps the systems apart, one TemplateSet each, because generate_corpus takes a single set and
// labels need to be distinct only within it. That is why "session closed for user {login}" can
// stand under both Thunderbird and Linux: the two never meet in one corpus. Joining sets into one
// would break this, since equal texts would then come from two entries. A caller loops over the
// vector and can use the name of each set to say which system a result belongs to.
const std::vector<TemplateSet>& loghub_style_templates() {
  // Some neighbours differ very little on purpose of their labels: the first two Proxifier entries
  // differ only in the last word, HTTPS or SOCKS5. By the grouping_accuracy rule a group must hold
  // exactly the lines of its label, so merging them counts both as wrong: with 30 and 20 such
  // lines among 100, the score is at most 0.5. In the Android entries, t{int} is followed by six
  // more closing braces, which make three literal ones for the three opened after AppWindowToken,
  // Token and ActivityRecord. In HPC, \\042 puts a backslash and the digits 042 in the line, not a
  // quote.
  static const std::vector<TemplateSet> sets{
      {"HDFS",
       {
           "Receiving block {blk} src: /{ip}:{port} dest: /{ip}:{port}",
           "Received block {blk} of size {big} from /{ip}",
           "PacketResponder {n} for block {blk} terminating",
           "BLOCK* NameSystem.addStoredBlock: blockMap updated: {ip}:{port} is added to {blk} "
           "size {big}",
           "BLOCK* NameSystem.allocateBlock: {hdfspath}. {blk}",
           "Verification succeeded for {blk}",
           "Deleting block {blk} file /mnt/hadoop/dfs/data/current/subdir{n}/{blk}",
           "BLOCK* NameSystem.delete: {blk} is added to invalidSet of {ip}:{port}",
           "{ip}:{port}:Got exception while serving {blk} to /{ip}:",
           "writeBlock {blk} received exception java.io.IOException: Could not read from stream",
       }},
      {"Hadoop",
       {
           "Created MRAppMaster for application {attempt}",
           "Executing with tokens:",
           "Using mapred newApiCommitter.",
           "OutputCommitter set in config null",
           "Address change detected. Old: {host}/{ip}:{port} New: {host}:{port}",
           "Retrying connect to server: {host}:{port}. Already tried {n} time(s); retry policy is "
           "RetryUpToMaximumCountWithFixedSleep(maxRetries=10, sleepTime=1000 MILLISECONDS)",
           "TaskAttempt: [{taskattempt}] using containerId: [{container} on NM: [{host}:{port}]",
           "{taskattempt} TaskAttempt Transitioned from {state} to {state}",
           "Progress of TaskAttempt {taskattempt} is : {float}",
           "ERROR IN CONTACTING RM.",
       }},
      {"Spark",
       {
           "Registered signal handlers for [TERM, HUP, INT]",
           "Changing view acls to: {login},{login}",
           "Remoting started; listening on addresses "
           ":[akka.tcp://sparkExecutorActorSystem@{host}:{port}]",
           "Successfully started service '{app}' on port {port}.",
           "Created local directory at {path}",
           "MemoryStore started with capacity {float} GB",
           "Got assigned task {int}",
           "Running task {float} in stage {float} (TID {int})",
           "Block {broadcast} stored as bytes in memory (estimated size {float} KB, free {float} "
           "GB)",
           "Reading broadcast variable {int} took {int} ms",
           "Finished task {float} in stage {float} (TID {int}). {int} bytes result sent to driver",
           "Partition {rdd} not found, computing it",
           "Input split: hdfs://{ip}:{port}{path}:{int}+{int}",
       }},
      {"Zookeeper",
       {
           "Accepted socket connection from /{ip}:{port}",
           "Client attempting to establish new session at /{ip}:{port}",
           "Established session {hexid} with negotiated timeout {int} for client /{ip}:{port}",
           "Closed socket connection for client /{ip}:{port} which had sessionid {hexid}",
           "Processed session termination for sessionid: {hexid}",
           "caught end of stream exception",
           "EndOfStreamException: Unable to read additional data from client sessionid {hexid}, "
           "likely client has closed socket",
           "Connection broken for id {big}, my id = {n}, error =",
           "Notification: {n} (n.leader), {hexid} (n.zxid), {hexid} (n.round), {state} (n.state), "
           "{n} (n.sid), {hexid} (n.peerEPoch), {state} (my state)",
           "Cannot open channel to {n} at election address /{ip}:{port}",
           "Send worker leaving thread",
       }},
      {"BGL",
       {
           "instruction cache parity error corrected",
           "generating core.{int}",
           "data TLB error interrupt",
           "CE sym {n}, at {hexid}, mask {hexid}",
           "total of {n} ddr error(s) detected and corrected",
           "ciod: failed to read message prefix on control stream (CioStream socket to "
           "{ip}:{port}",
           "ciod: LOGIN chdir({path}) failed: {err}",
           "{n} double-hummer alignment exceptions",
           "machine check interrupt (bit={hexid}): L2 dcache unit data parity error",
           "ciod: Error loading {path}: invalid or missing program image, {err}",
       }},
      {"HPC",
       {
           "Component State Change: Component \\042{compname}\\042 is in the unavailable state "
           "(HWID={int})",
           "PSU failure ( ambient={int} )",
           "Fan speeds ( {int} {int} {int} {int} {int} {int} )",
           "Link error on broadcast tree Interconnect-{n}T{n}:{n}:{n}:{n}",
           "ClusterFileSystem: There is no server for ServerFileSystem domain {storage}",
           "node-{int} has detected an available network connection on network {ip} via "
           "interface {iface}",
           "boot command Acknowledged",
           "Temperature ({int}C) exceeds warning threshold",
           "ServerFileSystem: Server {storage} is not responding",
       }},
      {"Thunderbird",
       {
           "session opened for user {login} by (uid={int})",
           "session closed for user {login}",
           "({login}) CMD ({cmd})",
           "synchronized to {ip}, stratum {n}",
           "Accepted publickey for {login} from {ip} port {port} ssh2",
           "ib_sm.x[{pid}]: [ib_sm_sweep.c:{int}]: No topology change",
           "Server listening on 0.0.0.0 port {port}.",
           "kernel: ACPI: PCI interrupt 0000:00:{n}.{n}[A] -> GSI {n} (level, low) -> IRQ {n}",
           "running on host {host}",
       }},
      {"Windows",
       {
           "Loaded Servicing Stack v6.1.7601.{int} with Core: {winpath}",
           "Starting TrustedInstaller initialization.",
           "Ending TrustedInstaller initialization.",
           "SQM: Initializing online with Windows opt-in: {Bool}",
           "Session: {int}_{int} initialized by client {client}.",
           "Read out cached package applicability for package: {pkg}, ApplicableState: {int}, "
           "CurrentState:{int}",
           "Warning: Unrecognized packageExtended attribute.",
           "Expecting attribute name [HRESULT = {hexid} - {hresult}]",
           "Failed to get next element [HRESULT = {hexid} - {hresult}]",
           "Doqe: Recording result: {hexid}, for Inf: {inf}",
       }},
      {"Linux",
       {
           "authentication failure; logname= uid={int} euid={int} tty=NODEVssh ruser= rhost={host}",
           "check pass; user unknown",
           "session opened for user {login} by (uid={int})",
           "session closed for user {login}",
           "ALERT exited abnormally with [{n}]",
           "connection from {ip} ({host}) at {datetime}",
           "Authentication failed from {ip} ({host}): Permission denied in replay cache code",
           "FTP session closed",
           "ANONYMOUS FTP LOGIN FROM {ip}, {email} (anonymous)",
           "Kerberos authentication failed",
           "Did not receive identification string from {ip}",
       }},
      {"Android",
       {
           "setSystemUiVisibility vis={hex8} mask={hex8} oldVal={hex8} newVal={hex8} diff={hex8} "
           "fullscreenStackVis={n} dockedStackVis={n}, fullscreenStackBounds=Rect({n}, {n} - "
           "{n}, {n}), dockedStackBounds=Rect({n}, {n} - {n}, {n})",
           "acquire lock={int}, flags={hexid}, tag=\"{tag}\", name={jpkg}, ws=null, uid={int}, "
           "pid={int}",
           "release:lock={int}, flg={hexid}, tag=\"{tag}\", name={jpkg}\", ws=null, uid={int}, "
           "pid={int}",
           "Skipping AppWindowToken{{{hex7} token=Token{{{hex7} ActivityRecord{{{hex7} u0 "
           "{jpkg}/{activity} t{int}}}}}}} -- going to hide",
           "printFreezingDisplayLogsopening app wtoken = AppWindowToken{{{hex7} "
           "token=Token{{{hex7} "
           "ActivityRecord{{{hex7} u0 {jpkg}/{activity} t{int}}}}}}}, allDrawn= {bool}, "
           "startingDisplayed = {bool}, startingMoved = {bool}, isRelaunching = {bool}",
           "getRunningAppProcesses: caller {int} does not hold REAL_GET_TASKS; limiting output",
           "handleMessage(LISTENER_SCREEN_OFF)",
           "cancelNotification,index:{int}",
           "Unable to start service Intent {{ act={jpkg}.START pkg={jpkg} }} U=0: not found",
       }},
      {"HealthApp",
       {
           "onStandStepChanged {int}",
           "onExtend:{big} {int} {int} {int}",
           "REPORT : {int} {int} {int} {int}",
           "processHandleBroadcastAction action:android.intent.action.{intent}",
           "flush sensor data",
           "getTodayTotalDetailSteps = {big}##{int}##{int}##{int}##{int}##{big}",
           "setTodayTotalDetailSteps={big}##{int}##{int}##{int}##{int}##{big}",
           "upLoadOneMinuteDataToEngine time={big} step={int}",
           "onReceive action: android.intent.action.{intent}",
           "calculateCaloriesWithCache totalCalories={int}",
       }},
      {"Apache",
       {
           "jk2_init() Found child {int} in scoreboard slot {n}",
           "workerEnv.init() ok /etc/httpd/conf/workers2.properties",
           "mod_jk child workerEnv in error state {n}",
           "[client {ip}] Directory index forbidden by rule: {path}",
           "jk2_init() Can't find child {int} in scoreboard",
           "mod_jk child init {n} -{n}",
           "[client {ip}] File does not exist: {path}",
       }},
      {"Proxifier",
       {
           "{prog} - {host}:{port} open through proxy {host}:{port} HTTPS",
           "{prog} - {host}:{port} open through proxy {host}:{port} SOCKS5",
           "{prog} - {host}:{port} close, {int} bytes sent, {int} bytes received, lifetime "
           "{lifetime}",
           "{prog} - {host}:{port} close, {int} bytes ({float} KB) sent, {int} bytes ({float} KB) "
           "received, lifetime {lifetime}",
           "{prog} - {host}:{port} error : Could not connect through proxy {host}:{port} - Proxy "
           "server cannot establish a connection with the target, status code {int}",
           "{prog} - {host}:{port} error : A connection request was canceled before the "
           "completion.",
       }},
      {"OpenSSH",
       {
           "reverse mapping checking getaddrinfo for {host} [{ip}] failed - POSSIBLE BREAK-IN "
           "ATTEMPT!",
           "Invalid user {login} from {ip}",
           "input_userauth_request: invalid user {login} [preauth]",
           "pam_unix(sshd:auth): check pass; user unknown",
           "pam_unix(sshd:auth): authentication failure; logname= uid=0 euid=0 tty=ssh ruser= "
           "rhost={host}",
           "pam_unix(sshd:auth): authentication failure; logname= uid=0 euid=0 tty=ssh ruser= "
           "rhost={host}  user={login}",
           "Failed password for {login} from {ip} port {port} ssh2",
           "Failed password for invalid user {login} from {ip} port {port} ssh2",
           "Received disconnect from {ip}: 11: Bye Bye [preauth]",
           "Connection closed by {ip} [preauth]",
           "Accepted password for {login} from {ip} port {port} ssh2",
           "pam_unix(sshd:session): session opened for user {login} by (uid={int})",
           "Did not receive identification string from {ip}",
           "message repeated {n} times: [ Failed password for {login} from {ip} port {port} ssh2]",
       }},
      {"OpenStack",
       {
           "{ip} \"GET /v2/{hex}/servers/detail HTTP/1.1\" status: {status} len: {int} time: "
           "{float}",
           "[instance: {uuid}] VM {lifecycle} (Lifecycle Event)",
           "[instance: {uuid}] Took {float} seconds to spawn the instance on the hypervisor.",
           "[instance: {uuid}] Terminating instance",
           "[instance: {uuid}] Instance destroyed successfully.",
           "[instance: {uuid}] Claim successful",
           "[instance: {uuid}] Attempting claim: memory {int} MB, disk {int} GB, vcpus {n} CPU",
           "Creating image",
           "image {uuid} at ({path}): checking",
           "Active base files: {path}",
           "Running instance usage audit for host {host} from {ts} to {ts}. {int} instances.",
       }},
      {"Mac",
       {
           "ARPT: {float}: wl0: wl_update_tcpkeep_seq: Original Seq: {int}, Ack: {int}, Win "
           "size: {int}",
           "Wake reason: {wakereason}",
           "en0: channel changed to {n}",
           "network changed: v4(en0-:{ip}) DNS- Proxy- SMB",
           "AppleCamIn::systemWakeCall - messageType = {hexid}",
           "Bluetooth -- LE is supported - Disable LE meta event",
           "ARPT: {float}: AirPort_Brcm43xx::powerChange: System {sleepwake}",
           "PM response took {int} ms ({n}, {app})",
           "Thermal pressure state: {n} Memory pressure state: {n}",
           "CCFile::captureLog Received Capture notice id: {float}, reason = {reason}",
       }},
  };
  // The vector is const and never grows after its construction, so references to single sets, and
  // not just to the whole vector, stay valid for the rest of the run. Initialization of a local
  // static happens once even if several threads make the first call together, and later calls only
  // return the reference. Building it inside the function also lets other static objects call it
  // during their own initialization, whatever the order in which source files are initialized.
  return sets;
}

}  // namespace tarnwick::testing
