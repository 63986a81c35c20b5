<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AboutUsViewController</name>
    <message>
        <source>‹ 返回</source>
        <translation>‹ Back</translation>
    </message>
    <message>
        <source>返回</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>版本</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>版本号</source>
        <translation>Version number</translation>
    </message>
    <message>
        <source>按分钟计费的网络电话
拨打全国固话和手机</source>
        <translation>Internet calls, paid by the minute,
to landlines and mobiles across China</translation>
    </message>
</context>
<context>
    <name>AccountSession</name>
    <message>
        <source>网络错误,请重试</source>
        <translation>Network error. Please try again.</translation>
    </message>
    <message>
        <source>登录失败，请稍后重试.</source>
        <translation>Login failed. Please try again later.</translation>
    </message>
</context>
<context>
    <name>AudioSettingsViewController</name>
    <message>
        <source>‹ 返回</source>
        <translation>‹ Back</translation>
    </message>
    <message>
        <source>返回</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>音频设备</source>
        <translation>Audio devices</translation>
    </message>
    <message>
        <source>麦克风</source>
        <translation>Microphone</translation>
    </message>
    <message>
        <source>输入音量</source>
        <translation>Input level</translation>
    </message>
    <message>
        <source>麦克风音量</source>
        <translation>Microphone level</translation>
    </message>
    <message>
        <source>扬声器</source>
        <translation>Speaker</translation>
    </message>
    <message>
        <source>播放测试音</source>
        <translation>Play test tone</translation>
    </message>
    <message>
        <source>选择的设备在下一次通话时使用。</source>
        <translation>The chosen devices are used from the next call on.</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Hint</translation>
    </message>
    <message>
        <source>系统默认</source>
        <translation>System default</translation>
    </message>
    <message>
        <source>%1（未找到）</source>
        <translation>%1 (not found)</translation>
    </message>
    <message>
        <source>正在查找音频设备…</source>
        <translation>Looking for audio devices…</translation>
    </message>
    <message>
        <source>正在播放…</source>
        <translation>Playing…</translation>
    </message>
    <message>
        <source>扬声器无法打开，请选择其他设备。</source>
        <translation>The speaker cannot be opened. Please choose another device.</translation>
    </message>
    <message>
        <source>
环境变量 NETPHONE_AUDIO_INPUT / NETPHONE_AUDIO_OUTPUT 指定的设备优先。</source>
        <translation>
Devices named in NETPHONE_AUDIO_INPUT / NETPHONE_AUDIO_OUTPUT take precedence.</translation>
    </message>
    <message>
        <source>
通话中，麦克风测试暂停。</source>
        <translation>
The microphone test is paused during a call.</translation>
    </message>
    <message>
        <source>通话延迟</source>
        <translation>Call delay</translation>
    </message>
    <message>
        <source>标准：缓冲较深，网络较差时更稳定。低延迟：对话延迟小，网络抖动大时声音可能断续。从下一次通话起生效。</source>
        <translation>Standard: a deeper buffer, steadier on a poor network. Low delay: less delay in the conversation; the sound may break up on a very uneven network. Applies from the next call.</translation>
    </message>
    <message>
        <source>标准</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>低延迟</source>
        <translation>Low delay</translation>
    </message>
</context>
<context>
    <name>CallLogViewController</name>
    <message>
        <source>通话记录</source>
        <translation>Call log</translation>
    </message>
    <message>
        <source>通话记录列表</source>
        <translation>List of calls</translation>
    </message>
    <message>
        <source>暂无通话记录</source>
        <translation>No calls yet</translation>
    </message>
    <message>
        <source>号码</source>
        <translation>Number</translation>
    </message>
    <message>
        <source>日期</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>本月通话</source>
        <translation>This month's calls</translation>
    </message>
    <message>
        <source>，</source>
        <translation>, </translation>
    </message>
    <message>
        <source>本月暂无通话</source>
        <translation>No calls this month</translation>
    </message>
    <message>
        <source>本月 1 次通话，共 %1元</source>
        <translation>This month: 1 call, ¥%1</translation>
    </message>
    <message>
        <source>本月 %1 次通话，共 %2元</source>
        <translation>This month: %1 calls, ¥%2</translation>
    </message>
    <message>
        <source>本月 1 次通话，费用未知</source>
        <translation>This month: 1 call, cost unknown</translation>
    </message>
    <message>
        <source>本月 %1 次通话，费用未知</source>
        <translation>This month: %1 calls, cost unknown</translation>
    </message>
    <message>
        <source>（1 次费用未知）</source>
        <translation> (cost of 1 unknown)</translation>
    </message>
    <message>
        <source>（%1 次费用未知）</source>
        <translation> (cost of %1 unknown)</translation>
    </message>
    <message>
        <source>通话时长 %1</source>
        <translation>Duration %1</translation>
    </message>
    <message>
        <source>花费 %1元</source>
        <translation>Cost ¥%1</translation>
    </message>
    <message>
        <source>；1 次未接通</source>
        <translation>; 1 not connected</translation>
    </message>
    <message>
        <source>；%1 次未接通</source>
        <translation>; %1 not connected</translation>
    </message>
    <message>
        <source>未接通</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>%1 次通话，共 %2元</source>
        <translation>Calls: %1, ¥%2</translation>
    </message>
    <message>
        <source>%1 次通话，费用未知</source>
        <translation>Calls: %1, cost unknown</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>上月 </source>
        <translation>Last month · </translation>
    </message>
    <message>
        <source>本月 </source>
        <translation>This month · </translation>
    </message>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>导出通话记录</source>
        <translation>Export the call log</translation>
    </message>
    <message>
        <source>导出通话记录为 CSV</source>
        <translation>Export the call log as CSV</translation>
    </message>
    <message>
        <source>拨打(&amp;D)</source>
        <translation>&amp;Dial</translation>
    </message>
    <message>
        <source>没有相符的通话</source>
        <translation>No matching calls</translation>
    </message>
    <message>
        <source>添加到联系人(&amp;A)</source>
        <translation>&amp;Add to contacts</translation>
    </message>
    <message>
        <source>通话记录未能导出.</source>
        <translation>The call log could not be exported.</translation>
    </message>
</context>
<context>
    <name>CallLogFilterBar</name>
    <message>
        <source>上月</source>
        <translation>Last month</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>搜索号码或姓名</source>
        <translation>Number or name</translation>
    </message>
    <message>
        <source>搜索通话记录</source>
        <translation>Search the call log</translation>
    </message>
    <message>
        <source>本月</source>
        <translation>This month</translation>
    </message>
    <message>
        <source>通话月份</source>
        <translation>Month of the calls</translation>
    </message>
</context>
<context>
    <name>ContactEditor</name>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>公司</source>
        <translation>work</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>号码 %1 的类别</source>
        <translation>Kind of number %1</translation>
    </message>
    <message>
        <source>号码 %1 输入错误.</source>
        <translation>Number %1 is not a valid number.</translation>
    </message>
    <message>
        <source>号码 %1</source>
        <translation>Number %1</translation>
    </message>
    <message>
        <source>号码</source>
        <translation>Number</translation>
    </message>
    <message>
        <source>姓名</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>家</source>
        <translation>home</translation>
    </message>
    <message>
        <source>手机</source>
        <translation>mobile</translation>
    </message>
    <message>
        <source>无</source>
        <translation>none</translation>
    </message>
    <message>
        <source>添加联系人</source>
        <translation>Add contact</translation>
    </message>
    <message>
        <source>编辑联系人</source>
        <translation>Edit contact</translation>
    </message>
    <message>
        <source>请至少输入一个号码.</source>
        <translation>Enter at least one number.</translation>
    </message>
</context>
<context>
    <name>ContactsBook</name>
    <message>
        <source>联系人文件已损坏，已另存为 %1，联系人从空白开始。</source>
        <translation>The contacts file was damaged; it was kept as %1 and the contacts start empty.</translation>
    </message>
    <message>
        <source>联系人文件无法读取。</source>
        <translation>The contacts file cannot be read.</translation>
    </message>
    <message>
        <source>联系人未能保存。</source>
        <translation>The contacts could not be saved.</translation>
    </message>
</context>
<context>
    <name>ContactsViewController</name>
    <message>
        <source>vCard 文件 (*.vcf *.vcard);;所有文件 (*)</source>
        <translation>vCard files (*.vcf *.vcard);;All files (*)</translation>
    </message>
    <message>
        <source>vCard 文件 (*.vcf)</source>
        <translation>vCard files (*.vcf)</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>呼叫</source>
        <translation>Call</translation>
    </message>
    <message>
        <source>导入 vCard 文件</source>
        <translation>Import a vCard file</translation>
    </message>
    <message>
        <source>导入</source>
        <translation>Import</translation>
    </message>
    <message>
        <source>导入失败：%1</source>
        <translation>Import failed: %1</translation>
    </message>
    <message>
        <source>导入完成：新增 %1 个，合并 %2 个，跳过 %3 个。</source>
        <translation>Imported: %1 added, %2 merged, %3 skipped.</translation>
    </message>
    <message>
        <source>导入联系人</source>
        <translation>Import contacts</translation>
    </message>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>导出为 vCard 文件</source>
        <translation>Export as a vCard file</translation>
    </message>
    <message>
        <source>导出失败：%1</source>
        <translation>Export failed: %1</translation>
    </message>
    <message>
        <source>导出联系人</source>
        <translation>Export contacts</translation>
    </message>
    <message>
        <source>已删除 %1</source>
        <translation>Deleted %1</translation>
    </message>
    <message>
        <source>已导出 %1 个联系人。</source>
        <translation>Exported %1 contacts.</translation>
    </message>
    <message>
        <source>搜索姓名或号码</source>
        <translation>Search name or number</translation>
    </message>
    <message>
        <source>搜索联系人</source>
        <translation>Search contacts</translation>
    </message>
    <message>
        <source>撤销</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>本月 %1 次通话</source>
        <translation>This month: calls %1</translation>
    </message>
    <message>
        <source>本月 %1 次通话，共 %2元</source>
        <translation>This month: calls %1, ¥%2</translation>
    </message>
    <message>
        <source>没有找到联系人</source>
        <translation>No contact found</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>添加联系人</source>
        <translation>Add contact</translation>
    </message>
    <message>
        <source>编辑</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>联系人</source>
        <translation>Contacts</translation>
    </message>
    <message>
        <source>联系人列表</source>
        <translation>Contact list</translation>
    </message>
    <message>
        <source>联系人文件已损坏，已另存为 %1，联系人从空白开始。</source>
        <translation>The contacts file was damaged; it was kept as %1 and the contacts start empty.</translation>
    </message>
    <message>
        <source>还没有联系人：添加一个，或导入 vCard 文件。</source>
        <translation>No contacts yet: add one, or import a vCard file.</translation>
    </message>
    <message>
        <source>，</source>
        <translation>, </translation>
    </message>
</context>
<context>
    <name>NumberCompleter</name>
    <message>
        <source>联系人建议</source>
        <translation>Contact suggestions</translation>
    </message>
</context>
<context>
    <name>CallManager</name>
    <message>
        <source>主叫挂断</source>
        <translation>Caller hung up</translation>
    </message>
</context>
<context>
    <name>CallQuality</name>
    <message>
        <source>良好</source>
        <translation>Good</translation>
    </message>
    <message>
        <source>一般</source>
        <translation>Fair</translation>
    </message>
    <message>
        <source>较差</source>
        <translation>Poor</translation>
    </message>
</context>
<context>
    <name>CallingViewController</name>
    <message>
        <source>主叫</source>
        <translation>Caller</translation>
    </message>
    <message>
        <source>正在呼叫</source>
        <translation>Calling</translation>
    </message>
    <message>
        <source>被叫</source>
        <translation>Called party</translation>
    </message>
    <message>
        <source>通话中</source>
        <translation>In call</translation>
    </message>
    <message>
        <source>号码</source>
        <translation>Number</translation>
    </message>
    <message>
        <source>正在呼叫...</source>
        <translation>Calling...</translation>
    </message>
    <message>
        <source>通话状态</source>
        <translation>Call status</translation>
    </message>
    <message>
        <source>静音</source>
        <translation>Mute</translation>
    </message>
    <message>
        <source>静音：对方听不到您的声音</source>
        <translation>Mute: the other party cannot hear you</translation>
    </message>
    <message>
        <source>通话质量</source>
        <translation>Call quality</translation>
    </message>
    <message>
        <source>已静音</source>
        <translation>Muted</translation>
    </message>
    <message>
        <source>未静音</source>
        <translation>Not muted</translation>
    </message>
    <message>
        <source>● 通话质量 %1</source>
        <translation>● Call quality: %1</translation>
    </message>
    <message>
        <source>近%1秒：丢帧补偿 %2%，冗余修复 %3%</source>
        <translation>Last %1 s: %2% concealed, %3% repaired</translation>
    </message>
    <message>
        <source>● 声音已中断，正在恢复</source>
        <translation>● Sound lost, reconnecting</translation>
    </message>
    <message>
        <source>声音服务已断开，通话继续，恢复后自动接回</source>
        <translation>The sound server went away; the call goes on and its sound returns with the server</translation>
    </message>
    <message>
        <source>声音已中断</source>
        <translation>Sound lost</translation>
    </message>
    <message>
        <source>连接中断</source>
        <translation>Connection lost</translation>
    </message>
    <message>
        <source>连接失败</source>
        <translation>Connection failed</translation>
    </message>
    <message>
        <source>通话</source>
        <translation>Call</translation>
    </message>
    <message>
        <source>已发送按键</source>
        <translation>Keys sent</translation>
    </message>
    <message>
        <source>已发送 %1</source>
        <translation>Sent %1</translation>
    </message>
</context>
<context>
    <name>CustomAlertSheet</name>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>CustomTabView</name>
    <message>
        <source>页面</source>
        <translation>Pages</translation>
    </message>
    <message>
        <source>拨打</source>
        <translation>Dial</translation>
    </message>
    <message>
        <source>通话记录</source>
        <translation>Call log</translation>
    </message>
    <message>
        <source>更多</source>
        <translation>More</translation>
    </message>
    <message>
        <source>联系人</source>
        <translation>Contacts</translation>
    </message>
</context>
<context>
    <name>DesktopNotifier</name>
    <message>
        <source>通话结束</source>
        <translation>Call ended</translation>
    </message>
    <message>
        <source>呼叫失败</source>
        <translation>Call failed</translation>
    </message>
    <message>
        <source>通话中断</source>
        <translation>Call interrupted</translation>
    </message>
    <message>
        <source>余额不足</source>
        <translation>Low balance</translation>
    </message>
    <message>
        <source>显示</source>
        <translation>Show</translation>
    </message>
</context>
<context>
    <name>DialViewController</name>
    <message>
        <source>余额</source>
        <translation>Balance</translation>
    </message>
    <message>
        <source>元</source>
        <translation>¥</translation>
    </message>
    <message>
        <source>余额不足</source>
        <translation>Low balance</translation>
    </message>
    <message>
        <source>上次通话</source>
        <translation>Last call</translation>
    </message>
    <message>
        <source>通话结束</source>
        <translation>Call ended</translation>
    </message>
    <message>
        <source>通话时长</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>本次花费</source>
        <translation>Cost</translation>
    </message>
    <message>
        <source>%1元</source>
        <translation>¥%1</translation>
    </message>
    <message>
        <source>立即充值</source>
        <translation>Top up now</translation>
    </message>
    <message>
        <source>余额不足%1元，%2</source>
        <translation>Balance below ¥%1. %2</translation>
    </message>
    <message>
        <source>余额低于%1元时提醒</source>
        <translation>Shown when the balance is below ¥%1</translation>
    </message>
    <message>
        <source>通话时长 %1</source>
        <translation>Duration %1</translation>
    </message>
    <message>
        <source>本次花费 %1元</source>
        <translation>This call cost ¥%1</translation>
    </message>
    <message>
        <source>本次花费 …</source>
        <translation>This call cost …</translation>
    </message>
    <message>
        <source>原因</source>
        <translation>Reason</translation>
    </message>
    <message>
        <source>余额不足%1元</source>
        <translation>Balance below ¥%1</translation>
    </message>
    <message>
        <source>呼叫失败</source>
        <translation>Call failed</translation>
    </message>
</context>
<context>
    <name>DisplayViewController</name>
    <message>
        <source>‹ 返回</source>
        <translation>‹ Back</translation>
    </message>
    <message>
        <source>返回</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>来电显示</source>
        <translation>Caller ID</translation>
    </message>
    <message>
        <source>绑定手机号码后，对方将看到您的号码</source>
        <translation>Once your mobile number is bound,
the people you call see it</translation>
    </message>
    <message>
        <source>手机号码</source>
        <translation>Mobile number</translation>
    </message>
    <message>
        <source>验证码</source>
        <translation>Verification code</translation>
    </message>
    <message>
        <source>获取验证码</source>
        <translation>Get code</translation>
    </message>
    <message>
        <source>绑定</source>
        <translation>Bind</translation>
    </message>
    <message>
        <source>访问官网</source>
        <translation>Visit our website</translation>
    </message>
    <message>
        <source>请稍候</source>
        <translation>Please wait</translation>
    </message>
    <message>
        <source>当前绑定的号码: %1</source>
        <translation>Bound number: %1</translation>
    </message>
    <message>
        <source>手机号码输入错误</source>
        <translation>Invalid mobile number</translation>
    </message>
    <message>
        <source>验证码输入错误</source>
        <translation>Invalid verification code</translation>
    </message>
    <message>
        <source>(%1秒后)重获</source>
        <translation>Resend (%1 s)</translation>
    </message>
</context>
<context>
    <name>FileNotices</name>
    <message>
        <source>通话记录文件 %1 超过 %2 MiB 的上限，无法读取，新的通话不再记录</source>
        <translation>The call log file %1 is over its %2 MiB limit and cannot be read; new calls are not recorded</translation>
    </message>
    <message>
        <source>通话记录文件 %1 已损坏，无法读取；下一次通话时将其移到一旁</source>
        <translation>The call log file %1 is damaged and cannot be read; the next call moves it aside</translation>
    </message>
    <message>
        <source>通话记录文件 %1 已损坏，已移至 %2，新的通话记录从此开始</source>
        <translation>The call log file %1 was damaged; it was moved to %2 and a new call log begun</translation>
    </message>
    <message>
        <source>通话记录文件 %1 已达 %2 MiB 的上限，新的通话不再记录</source>
        <translation>The call log file %1 has reached its %2 MiB limit; new calls are not recorded</translation>
    </message>
    <message>
        <source>偏好设置文件 %1 已损坏，已移至 %2，设置恢复为默认值</source>
        <translation>The preferences file %1 was damaged; it was moved to %2 and the settings are back to their defaults</translation>
    </message>
</context>
<context>
    <name>FindPwdViewController</name>
    <message>
        <source>‹ 返回</source>
        <translation>‹ Back</translation>
    </message>
    <message>
        <source>返回</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>找回密码</source>
        <translation>Recover password</translation>
    </message>
    <message>
        <source>输入账号或绑定的手机号
密码将发送到您绑定的手机</source>
        <translation>Enter your account or bound number
The password is sent to your mobile</translation>
    </message>
    <message>
        <source>账号或手机号</source>
        <translation>Account or mobile number</translation>
    </message>
    <message>
        <source>请稍候</source>
        <translation>Please wait</translation>
    </message>
    <message>
        <source>网络错误</source>
        <translation>Network error</translation>
    </message>
    <message>
        <source>账号或手机号输入错误</source>
        <translation>Invalid account or mobile number</translation>
    </message>
</context>
<context>
    <name>FormText</name>
    <message>
        <source>账号</source>
        <translation>The account name</translation>
    </message>
    <message>
        <source>手机号码</source>
        <translation>The phone number</translation>
    </message>
    <message>
        <source>验证码</source>
        <translation>The code</translation>
    </message>
    <message>
        <source>%1不能含有字符 %2</source>
        <translation>%1 cannot contain the character %2</translation>
    </message>
</context>
<context>
    <name>KeypadViewController</name>
    <message>
        <source>号码</source>
        <translation>Number</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>星号</source>
        <translation>Star</translation>
    </message>
    <message>
        <source>井号</source>
        <translation>Hash</translation>
    </message>
    <message>
        <source>呼叫</source>
        <translation>Call</translation>
    </message>
    <message>
        <source>号码输入错误.</source>
        <translation>Invalid number.</translation>
    </message>
    <message>
        <source>本次通话未能写入通话记录.</source>
        <translation>This call could not be saved to the call log.</translation>
    </message>
    <message>
        <source>挂断</source>
        <translation>Hang up</translation>
    </message>
    <message>
        <source>发送 %1</source>
        <translation>Send %1</translation>
    </message>
</context>
<context>
    <name>LoginViewController</name>
    <message>
        <source>公告</source>
        <translation>Announcement</translation>
    </message>
    <message>
        <source>账号</source>
        <translation>Account</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>记住密码</source>
        <translation>Remember password</translation>
    </message>
    <message>
        <source>正在登录</source>
        <translation>Logging in</translation>
    </message>
    <message>
        <source>登录</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>注册新账号</source>
        <translation>Create account</translation>
    </message>
    <message>
        <source>忘记密码?</source>
        <translation>Forgot password?</translation>
    </message>
    <message>
        <source>忘记密码</source>
        <translation>Forgot password</translation>
    </message>
    <message>
        <source>账号输入错误</source>
        <translation>Invalid account</translation>
    </message>
    <message>
        <source>密码输入错误</source>
        <translation>Invalid password</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
</context>
<context>
    <name>MoreViewController</name>
    <message>
        <source>账号</source>
        <translation>Account</translation>
    </message>
    <message>
        <source>未登录</source>
        <translation>Not logged in</translation>
    </message>
    <message>
        <source>余额</source>
        <translation>Balance</translation>
    </message>
    <message>
        <source>客服电话</source>
        <translation>Customer service</translation>
    </message>
    <message>
        <source>客服电话 5007</source>
        <translation>Customer service 5007</translation>
    </message>
    <message>
        <source>来电显示</source>
        <translation>Caller ID</translation>
    </message>
    <message>
        <source>账户充值</source>
        <translation>Top up</translation>
    </message>
    <message>
        <source>手机版</source>
        <translation>Mobile app</translation>
    </message>
    <message>
        <source>下载地址</source>
        <translation>Download link</translation>
    </message>
    <message>
        <source>复制下载地址</source>
        <translation>Copy the download link</translation>
    </message>
    <message>
        <source>点击复制</source>
        <translation>Click to copy</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>音频设备</source>
        <translation>Audio devices</translation>
    </message>
    <message>
        <source>复制成功!</source>
        <translation>Copied!</translation>
    </message>
    <message>
        <source>退出登录</source>
        <translation>Log out</translation>
    </message>
</context>
<context>
    <name>ProgressSpinner</name>
    <message>
        <source>请稍候</source>
        <translation>Please wait</translation>
    </message>
</context>
<context>
    <name>RegisterViewController</name>
    <message>
        <source>‹ 返回</source>
        <translation>‹ Back</translation>
    </message>
    <message>
        <source>返回</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>注册新账号</source>
        <translation>Create account</translation>
    </message>
    <message>
        <source>账号6-25位，不能含汉字
密码6-12位，只能用字母和数字</source>
        <translation>Account: 6-25 characters, no Chinese
Password: 6-12 letters and digits</translation>
    </message>
    <message>
        <source>账号</source>
        <translation>Account</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>注册</source>
        <translation>Register</translation>
    </message>
    <message>
        <source>注册即表示同意《用户服务协议》</source>
        <translation>By registering you accept the Terms</translation>
    </message>
    <message>
        <source>用户服务协议</source>
        <translation>Terms of Service</translation>
    </message>
    <message>
        <source>请稍候</source>
        <translation>Please wait</translation>
    </message>
    <message>
        <source>密码格式错误</source>
        <translation>Password: letters and digits only</translation>
    </message>
    <message>
        <source>账号输入错误</source>
        <translation>Invalid account</translation>
    </message>
    <message>
        <source>密码输入错误</source>
        <translation>Invalid password</translation>
    </message>
    <message>
        <source>注册失败，请稍后重试.</source>
        <translation>Registration failed. Please try again later.</translation>
    </message>
</context>
<context>
    <name>ServiceTexts</name>
    <message>
        <source>登录成功</source>
        <translation>Logged in.</translation>
    </message>
    <message>
        <source>登录失败，请稍后重试</source>
        <translation>Login failed. Please try again later.</translation>
    </message>
    <message>
        <source>账号或密码错误</source>
        <translation>Incorrect account or password.</translation>
    </message>
    <message>
        <source>账号或密码格式错误</source>
        <translation>The account or password is not in the right form.</translation>
    </message>
    <message>
        <source>请输入账号</source>
        <translation>Please enter your account.</translation>
    </message>
    <message>
        <source>该账号不存在</source>
        <translation>This account does not exist.</translation>
    </message>
    <message>
        <source>该账号可以注册</source>
        <translation>This account name is available.</translation>
    </message>
    <message>
        <source>该账号已被注册</source>
        <translation>This account name is already taken.</translation>
    </message>
    <message>
        <source>注册成功</source>
        <translation>Registered.</translation>
    </message>
    <message>
        <source>注册失败，请稍后重试</source>
        <translation>Registration failed. Please try again later.</translation>
    </message>
    <message>
        <source>密码已发送到您绑定的手机，请注意查收</source>
        <translation>Your password has been sent to your bound mobile phone.</translation>
    </message>
    <message>
        <source>该账号未绑定手机，请联系客服</source>
        <translation>No mobile phone is bound to this account. Please contact customer service.</translation>
    </message>
    <message>
        <source>验证码已通过短信发送，请注意查收</source>
        <translation>The verification code has been sent by text message.</translation>
    </message>
    <message>
        <source>验证码将通过语音电话告知，请注意接听</source>
        <translation>You will get the verification code by a voice call. Please answer it.</translation>
    </message>
    <message>
        <source>验证码错误</source>
        <translation>Wrong verification code.</translation>
    </message>
    <message>
        <source>验证方式错误</source>
        <translation>Wrong way of verification.</translation>
    </message>
    <message>
        <source>请输入正确的手机号码</source>
        <translation>Please enter a valid mobile number.</translation>
    </message>
    <message>
        <source>请先绑定手机号码</source>
        <translation>Please bind a mobile number first.</translation>
    </message>
    <message>
        <source>绑定成功</source>
        <translation>Number bound.</translation>
    </message>
    <message>
        <source>绑定失败，请稍后重试</source>
        <translation>Binding failed. Please try again later.</translation>
    </message>
    <message>
        <source>来电显示已开通</source>
        <translation>Caller ID is on.</translation>
    </message>
    <message>
        <source>开通失败，请稍后重试</source>
        <translation>Caller ID could not be turned on. Please try again later.</translation>
    </message>
    <message>
        <source>查询成功</source>
        <translation>Done.</translation>
    </message>
    <message>
        <source>请求参数不完整</source>
        <translation>The request was incomplete.</translation>
    </message>
    <message>
        <source>签名错误</source>
        <translation>Signature error.</translation>
    </message>
    <message>
        <source>未知操作</source>
        <translation>Unknown action.</translation>
    </message>
</context>
<context>
    <name>ShellOptions</name>
    <message>
        <source>%1：百分号编码有误</source>
        <translation>%1: broken percent-encoding</translation>
    </message>
    <message>
        <source>%1 中没有号码</source>
        <translation>%1 names no number</translation>
    </message>
    <message>
        <source>链接中的号码超过 %1 个字符</source>
        <translation>the number of the link is longer than %1 characters</translation>
    </message>
    <message>
        <source>%1 不是电话号码（其中有“%2”）</source>
        <translation>%1 is no telephone number (it holds &quot;%2&quot;)</translation>
    </message>
    <message>
        <source>一次只能给一个链接</source>
        <translation>one link at a time</translation>
    </message>
</context>
<context>
    <name>Signalling</name>
    <message>
        <source>服务器内部呼叫错误</source>
        <translation>Internal server error: the call failed</translation>
    </message>
    <message>
        <source>您的话费不足本次通,请及时充值</source>
        <translation>Your balance is too low for this call. Please top up.</translation>
    </message>
    <message>
        <source>您的话费已不多,请及时充值</source>
        <translation>Your balance is running low. Please top up.</translation>
    </message>
    <message>
        <source>您呼叫的号码有误,请检查后再拔</source>
        <translation>The number you called is wrong. Please check it and dial again.</translation>
    </message>
    <message>
        <source>通话结束</source>
        <translation>Call ended</translation>
    </message>
    <message>
        <source>服务器维护中,请稍候再拔</source>
        <translation>Server under maintenance. Please try again later.</translation>
    </message>
</context>
<context>
    <name>Tray</name>
    <message>
        <source>显示</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
</context>
<context>
    <name>netphone-cli</name>
    <message>
        <source>号码输入错误.</source>
        <translation>Invalid number.</translation>
    </message>
    <message>
        <source>网络错误,请重试</source>
        <translation>Network error. Please try again.</translation>
    </message>
</context>
</TS>
