<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AccessibleName</name>
    <message>
        <source>原始夹路径框</source>
        <translation>Original folder path</translation>
    </message>
    <message>
        <source>原始夹按钮</source>
        <translation>Original folder</translation>
    </message>
    <message>
        <source>包含子目录</source>
        <translation>Include subfolders</translation>
    </message>
    <message>
        <source>名目重构</source>
        <translation>Rebuild the original layout</translation>
    </message>
    <message>
        <source>比对夹路径框</source>
        <translation>Comparison folder path</translation>
    </message>
    <message>
        <source>比对夹按钮</source>
        <translation>Comparison folder</translation>
    </message>
    <message>
        <source>标签1</source>
        <translation>Digest algorithm</translation>
    </message>
    <message>
        <source>比对方式</source>
        <translation>Digest algorithm</translation>
    </message>
    <message>
        <source>超级列表框</source>
        <translation>Results</translation>
    </message>
    <message>
        <source>分组框1</source>
        <translation>About</translation>
    </message>
    <message>
        <source>标签2</source>
        <translation>Usage notes</translation>
    </message>
    <message>
        <source>标签3</source>
        <translation>Follow the author</translation>
    </message>
    <message>
        <source>Ｂ站标签</source>
        <translation>Bilibili</translation>
    </message>
    <message>
        <source>西瓜标签</source>
        <translation>Xigua</translation>
    </message>
    <message>
        <source>输出结果</source>
        <translation>Export the results</translation>
    </message>
    <message>
        <source>图片框1</source>
        <translation>Morvell picture</translation>
    </message>
    <message>
        <source>编辑框1</source>
        <translation>Original files caption</translation>
    </message>
    <message>
        <source>编辑框2</source>
        <translation>Original files</translation>
    </message>
    <message>
        <source>编辑框3</source>
        <translation>Comparison files caption</translation>
    </message>
    <message>
        <source>编辑框4</source>
        <translation>Comparison files</translation>
    </message>
    <message>
        <source>编辑框5</source>
        <translation>Matched files caption</translation>
    </message>
    <message>
        <source>编辑框6</source>
        <translation>Matched files</translation>
    </message>
    <message>
        <source>编辑框7</source>
        <translation>Status caption</translation>
    </message>
    <message>
        <source>编辑框8</source>
        <translation>Status</translation>
    </message>
</context>
<context>
    <name>CsvExport</name>
    <message>
        <source>%1年%2月%3日 %4时%5分%6秒</source>
        <translation>%1-%2-%3 %4:%5:%6</translation>
    </message>
    <message>
        <source>%1_输出数据.csv</source>
        <translation>%1_results.csv</translation>
    </message>
    <message>
        <source>注：比对值带有*号，该值仅作为内部比对参考，并非该文件实际值。</source>
        <translation>Note: a digest ending in * is for comparison within Morvell only, not the file&apos;s real digest.</translation>
    </message>
    <message>
        <source>比对方式：</source>
        <translation>Algorithm: </translation>
    </message>
    <message>
        <source>原始文件夹路径：</source>
        <translation>Original folder: </translation>
    </message>
    <message>
        <source>比对文件夹路径：</source>
        <translation>Comparison folder: </translation>
    </message>
    <message>
        <source> 序号</source>
        <translation> No.</translation>
    </message>
    <message>
        <source> 原始文件名称</source>
        <translation> Original file</translation>
    </message>
    <message>
        <source> 比对值</source>
        <translation> Digest</translation>
    </message>
    <message>
        <source> 发现</source>
        <translation> Found</translation>
    </message>
    <message>
        <source> 比对文件名称</source>
        <translation> Comparison files</translation>
    </message>
    <message>
        <source>保存时间：</source>
        <translation>Saved: </translation>
    </message>
    <message>
        <source> 正在向程序目录保存当前表格数据</source>
        <translation> Saving the table</translation>
    </message>
    <message>
        <source> 保存失败：%1（%2）</source>
        <translation> Not saved: %1 (%2)</translation>
    </message>
    <message>
        <source>比对结果表单保存失败：%1（%2）</source>
        <translation>The result table could not be saved: %1 (%2)</translation>
    </message>
    <message>
        <source> 保存完毕，可使用Excel打开。（%1）</source>
        <translation> Saved; opens in a spreadsheet (%1)</translation>
    </message>
    <message>
        <source>比对结果表单输出完毕，可使用Excel打开。（%1）</source>
        <translation>The result table has been saved; open it with a spreadsheet such as Excel. (%1)</translation>
    </message>
</context>
<context>
    <name>FolderClicks</name>
    <message>
        <source>原始文件夹路径</source>
        <translation>Original folder</translation>
    </message>
    <message>
        <source>比对文件夹路径</source>
        <translation>Comparison folder</translation>
    </message>
    <message>
        <source>相同文件夹无需比对</source>
        <translation>This is the other side&apos;s folder: a folder needs no comparison with itself.</translation>
    </message>
    <message>
        <source>，已重算比对文件夹</source>
        <translation>; copies redone</translation>
    </message>
    <message>
        <source>，已重算原始文件夹</source>
        <translation>; originals redone</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>欢迎关注%1及%2短视频原创作者“Varnesk”，</source>
        <translation>Follow “Varnesk”, maker of original short videos, on %1 and %2.</translation>
    </message>
    <message>
        <source>可对不同文件夹内文件进行Hash值比对，可用于大批量检测文件是否遭到篡改，确保完整性，支持超大型文件检测。</source>
        <translation>Compares the files of two folders by digest, to check many files, very large ones too, for tampering and loss.</translation>
    </message>
    <message>
        <source>如果Hash值后面会带有*号，则该值仅作为内部比对参数，并非该文件实际Hash值，0字节文件自动忽略。</source>
        <translation>A digest ending in * is for comparison within Morvell only, not the file&apos;s real digest. Empty files are skipped.</translation>
    </message>
    <message>
        <source> 就绪</source>
        <translation> Ready</translation>
    </message>
    <message>
        <source>Ｂ站</source>
        <translation>Bilibili</translation>
    </message>
    <message>
        <source>西瓜</source>
        <translation>Xigua</translation>
    </message>
    <message>
        <source>原始文件夹</source>
        <translation>Original…</translation>
    </message>
    <message>
        <source>包含子目录</source>
        <translation>Recursive</translation>
    </message>
    <message>
        <source>名目重构</source>
        <translation>Rebuild</translation>
    </message>
    <message>
        <source>比对文件夹</source>
        <translation>Compare…</translation>
    </message>
    <message>
        <source>Hash算法：</source>
        <translation>Digest:</translation>
    </message>
    <message>
        <source> 简要说明 </source>
        <translation> About </translation>
    </message>
    <message>
        <source>输出比对结果</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <source> 原始文件数：</source>
        <translation> Originals:</translation>
    </message>
    <message>
        <source> 比对文件数：</source>
        <translation> Compared:</translation>
    </message>
    <message>
        <source> 匹配文件数：</source>
        <translation> Matched:</translation>
    </message>
    <message>
        <source> 工作状态：</source>
        <translation> Status:</translation>
    </message>
</context>
<context>
    <name>RebuildClick</name>
    <message>
        <source>已移动</source>
        <translation>moved</translation>
    </message>
    <message>
        <source>未选择原始文件夹</source>
        <translation>no original folder chosen</translation>
    </message>
    <message>
        <source>原始文件不在原始文件夹内</source>
        <translation>the original file is not in the original folder</translation>
    </message>
    <message>
        <source>未选择比对文件夹</source>
        <translation>no comparison folder chosen</translation>
    </message>
    <message>
        <source>比对文件不在比对文件夹内</source>
        <translation>the comparison file is not in the comparison folder</translation>
    </message>
    <message>
        <source>原始文件不存在</source>
        <translation>the original file is gone</translation>
    </message>
    <message>
        <source>比对文件不存在</source>
        <translation>the comparison file is gone</translation>
    </message>
    <message>
        <source>比对文件在计算后已改变</source>
        <translation>the comparison file changed after it was digested</translation>
    </message>
    <message>
        <source>目标已存在</source>
        <translation>the target exists</translation>
    </message>
    <message>
        <source>目标路径中有符号链接</source>
        <translation>the target path holds a symbolic link</translation>
    </message>
    <message>
        <source>比对文件在原始文件夹内</source>
        <translation>the comparison file is in the original folder</translation>
    </message>
    <message>
        <source>符号链接移动后将指向别的文件</source>
        <translation>the symbolic link would name another file once moved</translation>
    </message>
    <message>
        <source>移动失败</source>
        <translation>the move failed</translation>
    </message>
    <message>
        <source>移动前已停止</source>
        <translation>stopped before the move</translation>
    </message>
    <message>
        <source> 重构完毕：已移动 %1 个文件，%2 个未移动</source>
        <translation> Rebuilt: %1 moved, %2 left</translation>
    </message>
    <message>
        <source>目录结构与文件名称的重构已经完成，是否打开该目录查看？</source>
        <translation>The folder tree and the file names have been rebuilt. Open the folder?</translation>
    </message>
</context>
<context>
    <name>ResultTable</name>
    <message>
        <source>序号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>原始文件名称</source>
        <translation>Original file</translation>
    </message>
    <message>
        <source>Hash值</source>
        <translation>Digest</translation>
    </message>
    <message>
        <source>匹配</source>
        <translation>Found</translation>
    </message>
    <message>
        <source>匹配文件名称</source>
        <translation>Matching files</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>复制Hash值</source>
        <translation>Copy digest</translation>
    </message>
    <message>
        <source>复制未匹配文件名称</source>
        <translation>Copy names without a copy</translation>
    </message>
</context>
<context>
    <name>Window</name>
    <message>
        <source>提示信息</source>
        <translation>Morvell</translation>
    </message>
</context>
<context>
    <name>WindowTexts</name>
    <message>
        <source> 当前文件计算缓慢 (体积：%1GB)</source>
        <translation> Large file, slow digest (%1GB)</translation>
    </message>
    <message>
        <source> 正在生成原始文件夹文件比对值</source>
        <translation> Digesting the original folder</translation>
    </message>
    <message>
        <source> 正在生成比对文件夹文件比对值</source>
        <translation> Digesting the comparison folder</translation>
    </message>
    <message>
        <source> 原始比对值生成完毕(%1s)</source>
        <translation> Original folder digested (%1s)</translation>
    </message>
    <message>
        <source> 比对值生成完毕(%1s)</source>
        <translation> Comparison folder digested (%1s)</translation>
    </message>
    <message>
        <source> 比对操作执行完毕(%1s)</source>
        <translation> Compared (%1s)</translation>
    </message>
    <message>
        <source> 正在比对文件，比对进度%1/%2</source>
        <translation> Comparing: %1/%2</translation>
    </message>
</context>
</TS>
